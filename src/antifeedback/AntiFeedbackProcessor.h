#pragma once

#include "antifeedback/AntiFeedbackFilter.h"
#include "antifeedback/FeedbackSuppressor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace talvor
{
/** The built-in "Anti-Feedback" insert plugin: an automatic feedback suppressor for one
    microphone channel (one mono input, one mono output).

    It wraps the DSP core FeedbackSuppressor, exposes eight host parameters, saves its
    settings and notches as a one-line JSON state, and hands requests from its editor
    (restore a filter list, clear live, clear all, keep live) to the audio thread through
    a small spin-locked exchange; the audio thread publishes display copies of the notches,
    a 160-band spectrum and the sample rate through the same exchange. */
class AntiFeedbackProcessor : public juce::AudioPluginInstance
{
public:
    static constexpr int numDisplayBands = FeedbackSuppressor::numDisplayBands;
    using SpectrumArray = std::array<float, numDisplayBands>;

    AntiFeedbackProcessor();
    ~AntiFeedbackProcessor() override;

    //==========================================================================
    const juce::String getName() const override { return "Anti-Feedback"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }
    /** The editor the user interface installed (see setEditorFactory), else the
        framework's generic parameter editor. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void fillInPluginDescription (juce::PluginDescription& description) const override;

    //==========================================================================
    // Editor-facing operations (message thread).
    FeedbackSuppressor::Settings getSettings() const;
    void setSettings (const FeedbackSuppressor::Settings& settings);
    AntiFeedbackFilterArray getFilterSnapshot() const;
    /** Copies the display spectrum into out and returns the sample rate it was made at. */
    double getSpectrumSnapshot (SpectrumArray& out) const;
    /** True when no block has been processed for more than 300 ms (or never). */
    bool isAudioIdle() const;
    void requestKeepLive();
    void requestClearLive();
    void requestClearAll();
    void queueFilterRestore (const AntiFeedbackFilter* records, int count);
    void queueFilterRestore (const std::vector<AntiFeedbackFilter>& records) { queueFilterRestore (records.data(), (int) records.size()); }

    /** The state JSON text (what getStateInformation writes). */
    juce::String createStateJson() const;

    /** Blocks whose display update was skipped because the message thread held the
        request lock at that moment (the audio thread only tries it once per block). */
    juce::uint32 getSkippedPublishCount() const noexcept { return skippedPublishes.load (std::memory_order_relaxed); }

    /** Makes the plugin's editor. The editor lives in the user interface, above this
        layer, so the interface hands its factory down at start-up; without one,
        createEditor gives the framework's generic editor. Message thread. */
    using EditorFactory = juce::AudioProcessorEditor* (*) (AntiFeedbackProcessor&);
    static void setEditorFactory (EditorFactory factory) noexcept;

private:
    void applyPendingRequests() noexcept;

    // The eight parameters, owned by the processor's parameter tree. Their values are
    // atomics: the message thread (editor, host, state) writes them, the audio thread
    // reads them once per block.
    juce::AudioParameterChoice* modeParam = nullptr;
    juce::AudioParameterFloat* sensitivityParam = nullptr;
    juce::AudioParameterFloat* maxDepthParam = nullptr;
    juce::AudioParameterFloat* widthParam = nullptr;
    juce::AudioParameterInt* fixedFiltersParam = nullptr;
    juce::AudioParameterFloat* liveHoldParam = nullptr;
    juce::AudioParameterBool* denoiseParam = nullptr;
    juce::AudioParameterBool* dereverbParam = nullptr;

    // Audio thread, and prepareToPlay under the callback lock.
    std::unique_ptr<FeedbackSuppressor> core;
    FeedbackSuppressor::Settings lastAppliedSettings;
    bool settingsApplied = false;

    // Guards everything from pendingRestore to displaySampleRate. The audio thread only
    // tries it once per block; the message thread spins on it.
    mutable juce::SpinLock requestLock;
    AntiFeedbackFilterArray pendingRestore {};
    int pendingRestoreCount = 0;
    bool restorePending = false;
    bool clearLivePending = false;
    bool clearAllPending = false;
    bool keepLivePending = false;
    AntiFeedbackFilterArray displayFilters {};
    SpectrumArray displaySpectrum {};
    double displaySampleRate = 48000.0;

    // Analysis phase of this instance's core, handed out round-robin at construction.
    const int analysisPhase;

    // Written by the audio thread after each block, read by the message thread.
    std::atomic<juce::uint32> lastBlockMillis { 0 };
    std::atomic<juce::uint32> skippedPublishes { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AntiFeedbackProcessor)
};
} // namespace talvor
