#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/kit/Buttons.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Meters.h"

#include <memory>
#include <vector>

namespace talvor
{
class Engine;
class ControlCenter;
struct MeterSnapshot;
} // namespace talvor

namespace talvor::ui
{
class AppCommands;
class TalvorizeWindow;
class ProgramWindow;
class TimeCodeTuneWindow;

/** A horizontal level meter with its dB scale under it (the body's master and reference
    meters): meter at (16, 0, 240, 14), scale at (0, 15, 264, 10). Takes no clicks. */
class HMeterColumn : public juce::Component
{
public:
    HMeterColumn();
    void resized() override;

    MeterScaleView scale { 0 };
    MeterView meter;
};

/** Sizes a label to its text (width = text width rounded up + 2), keeping its position and
    height (16 when it has none). */
void sizeTextToFit (Text& label);

/** The content of the main window while an engine runs: toolbar, message banner, header
    and the scrolling body. It listens to the engine, the engine's meters and the control
    centre and fans their messages out to its parts; it keeps the layout mode and page,
    owns the Talvorize, Program and Dude Zezu Rudu windows, opens the sheets and carries
    the session and template commands. Message thread only. */
class MixerView : public juce::Component,
                  public juce::ChangeListener,
                  private juce::Timer
{
public:
    /** How the channels are shown: 0 all in one row, 1 sixteen per page, 2 thirty-two per
        page in two rows, 3 the program grid. */
    using LayoutMode = int;

    class Toolbar;
    class Header;
    class Body;

    /** The strip area's viewport: plain vertical wheel movement goes to the page around it,
        horizontal movement (or Shift) scrolls the strips. */
    class HScrollViewport : public juce::Viewport
    {
    public:
        void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    };

    MixerView (Engine& engine, ControlCenter& controlCenter, AppCommands& app);
    ~MixerView() override;

    Engine& getEngine() const noexcept { return engine; }
    ControlCenter& getControlCenter() const noexcept { return controlCenter; }

    //==============================================================================
    // Layout modes and pages

    /** The offered modes in ascending order: 0, then 1 above 16 channels, 2 above 32, then 3. */
    std::vector<int> getAvailableLayoutModes() const;
    /** "All " and the channel count, "16 at a Time", "32 (2 Rows)", "Program View"; empty
        for any other mode. */
    juce::String getLayoutModeName (int mode) const;
    /** Takes the mode (or the first offered one when it is not offered) at page 0. */
    void setLayoutMode (int mode);
    /** The number of pages of the current mode (0 for modes 0 and 3). */
    int getNumPages() const;

    LayoutMode layoutMode = 1; // read by the body and the header
    int page = 0;              // set by the header's page buttons

    //==============================================================================
    // Refreshes

    void refreshAll();
    void refreshBanner();
    void relayoutBody();
    void clearMeters();
    void dismissBanner();

    /** The banner's text and whether it shows. */
    juce::String getBannerText() const;
    bool isBannerVisible() const;
    /** The view's own banner message (set by the session commands). */
    const juce::String& getViewMessage() const noexcept { return viewMessage; }

    //==============================================================================
    // Windows and sheets

    void toggleProgramWindow();
    bool isProgramWindowVisible() const;
    void showSnapshots();
    void showDeviceSettings();
    void showTimeCodeTune();
    void showTalvorize();
    void showPluginPicker (int channel, int slot);

    TalvorizeWindow& getTalvorizeWindow() const noexcept { return *talvorizeWindow; }
    ProgramWindow* getProgramWindow() const noexcept { return programWindow.get(); }
    TimeCodeTuneWindow* getTimeCodeTuneWindow() const noexcept { return timeCodeTuneWindow.get(); }

    //==============================================================================
    // Session, template and channel-count commands

    void requestNewSession();
    void requestChangeChannelCount();
    void confirmClearOutputs();
    void openSession();
    void saveSession();
    void saveMIDITemplate();
    void loadMIDITemplate();

    /** What each chooser does with the file picked. */
    void saveSessionTo (const juce::File& file);
    void openSessionFrom (const juce::File& file);
    void saveMIDITemplateTo (const juce::File& file);
    void loadMIDITemplateFrom (const juce::File& file);

    /** Where the choosers start: the folder of the last file chosen when it still exists,
        else the Documents folder, else none. */
    juce::File getChooserStartFolder() const;
    const juce::String& getLastDirectory() const noexcept { return lastDirectory; }
    const FileDialog* getFileChooser() const noexcept { return fileChooser.get(); }

    //==============================================================================
    Toolbar& getToolbar() const noexcept { return *toolbar; }
    Header& getHeader() const noexcept { return *header; }
    Body& getBody() const noexcept { return *body; }
    juce::Viewport& getViewport() const noexcept { return *viewport; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    void timerCallback() override;
    void launchChooser (const juce::String& title, const juce::File& initial, const juce::String& patterns, bool save,
                        void (MixerView::*completion) (const juce::File&));
    /** Writes through save after asking, when forcing the extension named an existing file
        other than the one chosen. */
    void saveWithExtension (const juce::File& chosen, const juce::String& extension,
                            std::function<void (const juce::File&)> save);
    void postToApp (void (AppCommands::*command)());

    Engine& engine;
    ControlCenter& controlCenter;
    AppCommands& app;

    bool lastRunning = false;
    juce::String viewMessage;

    std::unique_ptr<Toolbar> toolbar;
    Paragraph banner;
    IconButton dismissButton;
    std::unique_ptr<Header> header;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<Body> body;
    std::unique_ptr<ProgramWindow> programWindow;
    std::unique_ptr<TalvorizeWindow> talvorizeWindow;
    std::unique_ptr<TimeCodeTuneWindow> timeCodeTuneWindow;
    std::unique_ptr<FileDialog> fileChooser;
    juce::String lastDirectory;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerView)
};
} // namespace talvor::ui
