#include "antifeedback/AntiFeedbackProcessor.h"

#include "antifeedback/AntiFeedbackPlugin.h"

#include <atomic>
#include <cmath>

namespace talvor
{
namespace
{
/** Rounds to the nearest integer, halves to the even neighbour. */
double roundHalfEven (double x) noexcept
{
    const double r = std::round (x);
    if (std::abs (x - std::trunc (x)) == 0.5)
        return 2.0 * std::round (x / 2.0);
    return r;
}

juce::String integerText (float v)
{
    return juce::String ((juce::int64) roundHalfEven ((double) v));
}

/** A JSON value that is a finite number (integer, 64-bit integer, bool or floating). */
bool readFiniteNumber (const juce::var& v, double& out)
{
    if (! (v.isInt() || v.isInt64() || v.isBool() || v.isDouble()))
        return false;
    const double d = (double) v;
    if (! std::isfinite (d))
        return false;
    out = d;
    return true;
}

/** The framework's JSON parser recurses without limit; a state nests three levels deep,
    so anything nested far deeper is refused before it is parsed. */
bool nestingWithinLimit (const juce::String& text, int limit)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

constexpr int maxStateNesting = 32;

/** Round-robin analysis phases: instances created one after another analyse in different
    64-sample blocks of the hop, so a full session does not run all its analysis frames in
    the same audio callback. */
int nextAnalysisPhase()
{
    static std::atomic<unsigned int> counter { 0 };
    return (int) (counter.fetch_add (1, std::memory_order_relaxed) % (unsigned int) FeedbackSuppressor::numAnalysisPhases);
}
constexpr juce::uint32 idleAfterMillis = 300;
} // namespace

//==============================================================================
AntiFeedbackProcessor::AntiFeedbackProcessor()
    : juce::AudioPluginInstance (BusesProperties()
                                     .withInput ("Input", juce::AudioChannelSet::mono(), true)
                                     .withOutput ("Output", juce::AudioChannelSet::mono(), true)),
      analysisPhase (nextAnalysisPhase())
{
    using Kind = AntiFeedbackParameter::Kind;
    using Range = juce::NormalisableRange<float>;

    auto add = [this] (std::unique_ptr<AntiFeedbackParameter> p)
    {
        auto* raw = p.get();
        addHostedParameter (std::move (p));
        return raw;
    };

    modeParam = add (std::make_unique<AntiFeedbackParameter> ("mode", "Mode", Kind::choice, Range (0.0f, 2.0f, 1.0f), 0.0f,
                                                              juce::String(), nullptr, juce::StringArray { "Live", "Setup", "Locked" }));
    sensitivityParam = add (std::make_unique<AntiFeedbackParameter> ("sensitivity", "Sensitivity", Kind::floating, Range (0.0f, 100.0f, 1.0f), 50.0f,
                                                                     "%", [] (float v) { return integerText (v) + "%"; }));
    maxDepthParam = add (std::make_unique<AntiFeedbackParameter> ("maxDepth", "Max Depth", Kind::floating, Range (3.0f, 24.0f, 1.0f), 12.0f,
                                                                  "dB", [] (float v) { return integerText (v) + " dB"; }));
    widthParam = add (std::make_unique<AntiFeedbackParameter> ("width", "Filter Q", Kind::floating, Range (8.0f, 80.0f, 1.0f), 20.0f,
                                                               juce::String(), [] (float v) { return "Q " + integerText (v); }));
    fixedFiltersParam = add (std::make_unique<AntiFeedbackParameter> ("fixedFilters", "Max Fixed Filters", Kind::integer, Range (0.0f, 12.0f, 1.0f), 8.0f));
    liveHoldParam = add (std::make_unique<AntiFeedbackParameter> ("liveHold", "Live Hold", Kind::floating, Range (2.0f, 120.0f, 1.0f), 20.0f,
                                                                  "s", [] (float v) { return integerText (v) + " s"; }));
    denoiseParam = add (std::make_unique<AntiFeedbackParameter> ("denoise", "Auto Denoise", Kind::boolean, Range (0.0f, 1.0f, 1.0f), 0.0f));
    dereverbParam = add (std::make_unique<AntiFeedbackParameter> ("dereverb", "Auto Dereverb", Kind::boolean, Range (0.0f, 1.0f, 1.0f), 0.0f));

    clearFilterArray (pendingRestore);
    clearFilterArray (displayFilters);
    displaySpectrum.fill (-120.0f);
}

AntiFeedbackProcessor::~AntiFeedbackProcessor()
{
    core.reset();
}

//==============================================================================
bool AntiFeedbackProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
}

void AntiFeedbackProcessor::fillInPluginDescription (juce::PluginDescription& description) const
{
    description = makeAntiFeedbackDescription();
}

juce::AudioProcessorEditor* AntiFeedbackProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
void AntiFeedbackProcessor::prepareToPlay (double sampleRate, int)
{
    const juce::ScopedLock callbackLock (getCallbackLock());

    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    if (core != nullptr && core->getSampleRate() == rate)
    {
        core->reset();
    }
    else
    {
        std::vector<AntiFeedbackFilter> carried;
        for (const auto& f : getFilterSnapshot())
            if (f.active)
                carried.push_back (f);

        core = std::make_unique<FeedbackSuppressor> (rate, analysisPhase);

        if (! carried.empty())
            queueFilterRestore (carried);
    }
    settingsApplied = false;
}

void AntiFeedbackProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (core == nullptr || buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;

    const auto settings = getSettings();
    if (! settingsApplied || settings != lastAppliedSettings)
    {
        core->applySettings (settings);
        lastAppliedSettings = settings;
        settingsApplied = true;
    }

    applyPendingRequests();

    core->process (buffer.getWritePointer (0), buffer.getNumSamples());

    auto now = juce::Time::getMillisecondCounter();
    if (now <= 1)
        now = 1;
    lastBlockMillis.store (now, std::memory_order_release);
}

void AntiFeedbackProcessor::applyPendingRequests() noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (requestLock);
    if (! lock.isLocked())
        return;

    if (restorePending)
    {
        core->restoreFilters (pendingRestore.data(), pendingRestoreCount);
        restorePending = false;
    }
    if (clearAllPending)
    {
        core->clearAll();
        clearAllPending = false;
        clearLivePending = false;
    }
    if (clearLivePending)
    {
        core->clearLive();
        clearLivePending = false;
    }
    if (keepLivePending)
    {
        core->keepLive();
        keepLivePending = false;
    }

    for (int i = 0; i < (int) displayFilters.size(); ++i)
        displayFilters[(size_t) i] = core->getFilter (i);
    core->getSpectrum (displaySpectrum.data());
    displaySampleRate = core->getSampleRate();
}

//==============================================================================
FeedbackSuppressor::Settings AntiFeedbackProcessor::getSettings() const
{
    FeedbackSuppressor::Settings s;
    const int index = modeParam->getIndex();
    s.mode = (index == 1 || index == 2) ? index : 0;
    s.sensitivity = sensitivityParam->get() / 100.0;
    s.maxDepthDB = maxDepthParam->get();
    s.filterQ = widthParam->get();
    s.maxFixedFilters = fixedFiltersParam->getIndex();
    s.liveHoldSeconds = liveHoldParam->get();
    s.denoise = denoiseParam->get() >= 0.5f;
    s.dereverb = dereverbParam->get() >= 0.5f;
    return s.clamped();
}

void AntiFeedbackProcessor::setSettings (const FeedbackSuppressor::Settings& settings)
{
    const auto s = settings.clamped();
    modeParam->set ((float) ((s.mode == 1 || s.mode == 2) ? s.mode : 0));
    sensitivityParam->set ((float) (s.sensitivity * 100.0));
    maxDepthParam->set ((float) s.maxDepthDB);
    widthParam->set ((float) s.filterQ);
    fixedFiltersParam->set ((float) s.maxFixedFilters);
    liveHoldParam->set ((float) s.liveHoldSeconds);
    if ((denoiseParam->get() >= 0.5f) != s.denoise)
        denoiseParam->set (s.denoise ? 1.0f : 0.0f);
    if ((dereverbParam->get() >= 0.5f) != s.dereverb)
        dereverbParam->set (s.dereverb ? 1.0f : 0.0f);
}

AntiFeedbackFilterArray AntiFeedbackProcessor::getFilterSnapshot() const
{
    const juce::SpinLock::ScopedLockType lock (requestLock);
    return displayFilters;
}

double AntiFeedbackProcessor::getSpectrumSnapshot (SpectrumArray& out) const
{
    const juce::SpinLock::ScopedLockType lock (requestLock);
    out = displaySpectrum;
    return displaySampleRate;
}

bool AntiFeedbackProcessor::isAudioIdle() const
{
    const auto last = lastBlockMillis.load (std::memory_order_acquire);
    return last == 0 || (juce::uint32) (juce::Time::getMillisecondCounter() - last) > idleAfterMillis;
}

void AntiFeedbackProcessor::requestKeepLive()
{
    const bool idle = isAudioIdle();
    const int maxFixed = getSettings().maxFixedFilters;
    const juce::SpinLock::ScopedLockType lock (requestLock);
    keepLivePending = true;
    if (! idle)
        return;

    int count = 0;
    for (const auto& f : displayFilters)
        if (f.active && f.fixed && f.targetDepthDB > 0.0)
            ++count;
    for (auto& f : displayFilters)
        if (f.active && ! f.fixed && f.targetDepthDB > 0.0 && count < maxFixed)
        {
            f.fixed = true;
            ++count;
        }
}

void AntiFeedbackProcessor::requestClearLive()
{
    const bool idle = isAudioIdle();
    const juce::SpinLock::ScopedLockType lock (requestLock);
    clearLivePending = true;
    if (idle)
        for (auto& f : displayFilters)
            if (f.active && ! f.fixed)
                f = AntiFeedbackFilter {};
}

void AntiFeedbackProcessor::requestClearAll()
{
    const bool idle = isAudioIdle();
    const juce::SpinLock::ScopedLockType lock (requestLock);
    clearAllPending = true;
    if (idle)
        clearFilterArray (displayFilters);
}

void AntiFeedbackProcessor::queueFilterRestore (const AntiFeedbackFilter* records, int count)
{
    const int n = juce::jlimit (0, (int) pendingRestore.size(), records != nullptr ? count : 0);
    const juce::SpinLock::ScopedLockType lock (requestLock);
    for (int i = 0; i < (int) pendingRestore.size(); ++i)
    {
        const auto record = i < n ? records[i] : AntiFeedbackFilter {};
        pendingRestore[(size_t) i] = record;
        displayFilters[(size_t) i] = record;
    }
    pendingRestoreCount = n;
    restorePending = true;
    clearLivePending = false;
    clearAllPending = false;
    keepLivePending = false;
}

//==============================================================================
juce::String AntiFeedbackProcessor::createStateJson() const
{
    const auto s = getSettings();

    auto* settingsObject = new juce::DynamicObject();
    settingsObject->setProperty ("mode", s.mode);
    settingsObject->setProperty ("sensitivity", s.sensitivity);
    settingsObject->setProperty ("maxDepthDB", s.maxDepthDB);
    settingsObject->setProperty ("q", s.filterQ);
    settingsObject->setProperty ("fixedFilterCount", s.maxFixedFilters);
    settingsObject->setProperty ("liveHoldSeconds", s.liveHoldSeconds);
    settingsObject->setProperty ("denoise", s.denoise);
    settingsObject->setProperty ("dereverb", s.dereverb);

    juce::Array<juce::var> filters;
    for (const auto& f : getFilterSnapshot())
    {
        if (! (f.active && f.targetDepthDB > 0.05))
            continue;
        auto* filterObject = new juce::DynamicObject();
        filterObject->setProperty ("frequency", f.frequencyHz);
        filterObject->setProperty ("q", f.q);
        filterObject->setProperty ("depthDB", f.targetDepthDB);
        filterObject->setProperty ("fixed", f.fixed);
        filters.add (juce::var (filterObject));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("talvorAntiFeedback", 1);
    root->setProperty ("settings", juce::var (settingsObject));
    root->setProperty ("filters", filters);

    return juce::JSON::toString (juce::var (root), true, 15);
}

void AntiFeedbackProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto text = createStateJson();
    destData.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void AntiFeedbackProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto* bytes = static_cast<const char*> (data);
    if (! juce::CharPointer_UTF8::isValidString (bytes, sizeInBytes))
        return;

    const auto text = juce::String::fromUTF8 (bytes, sizeInBytes);
    if (! nestingWithinLimit (text, maxStateNesting))
        return;

    juce::var root;
    if (juce::JSON::parse (text, root).failed())
        return;

    auto* rootObject = root.getDynamicObject();
    if (rootObject == nullptr || root.isArray() || ! rootObject->hasProperty ("talvorAntiFeedback"))
        return;

    const auto settingsVar = rootObject->getProperty ("settings");
    if (auto* so = settingsVar.getDynamicObject(); so != nullptr && ! settingsVar.isArray())
    {
        auto s = getSettings();
        double v = 0.0;
        if (readFiniteNumber (so->getProperty ("mode"), v))
        {
            const double m = roundHalfEven (v);
            s.mode = m == 1.0 ? 1 : (m == 2.0 ? 2 : 0);
        }
        if (readFiniteNumber (so->getProperty ("sensitivity"), v))
            s.sensitivity = v;
        if (readFiniteNumber (so->getProperty ("maxDepthDB"), v))
            s.maxDepthDB = v;
        if (readFiniteNumber (so->getProperty ("q"), v))
            s.filterQ = v;
        if (readFiniteNumber (so->getProperty ("fixedFilterCount"), v))
            s.maxFixedFilters = (int) roundHalfEven (juce::jlimit (0.0, 1000.0, v));
        if (readFiniteNumber (so->getProperty ("liveHoldSeconds"), v))
            s.liveHoldSeconds = v;
        s.denoise = so->hasProperty ("denoise") && (bool) so->getProperty ("denoise");
        s.dereverb = so->hasProperty ("dereverb") && (bool) so->getProperty ("dereverb");
        setSettings (s.clamped());
    }

    const auto filtersVar = rootObject->getProperty ("filters");
    if (const auto* elements = filtersVar.getArray())
    {
        std::vector<AntiFeedbackFilter> records;
        for (const auto& element : *elements)
        {
            auto* fo = element.getDynamicObject();
            if (fo == nullptr || element.isArray())
                continue;
            double frequency = 0.0, depth = 0.0, q = 0.0;
            if (! readFiniteNumber (fo->getProperty ("frequency"), frequency) || ! (frequency > 0.0))
                continue;
            if (! readFiniteNumber (fo->getProperty ("depthDB"), depth) || ! (depth > 0.0))
                continue;
            if (! readFiniteNumber (fo->getProperty ("q"), q))
                q = 0.0;

            AntiFeedbackFilter record;
            record.active = true;
            record.fixed = fo->hasProperty ("fixed") && (bool) fo->getProperty ("fixed");
            record.frequencyHz = frequency;
            record.q = q;
            record.depthDB = 0.0;
            record.targetDepthDB = depth;
            records.push_back (record);
        }
        queueFilterRestore (records);
    }
}
} // namespace talvor
