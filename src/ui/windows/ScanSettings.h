#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugins/PluginCatalog.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Layout.h"

#include <vector>

namespace talvor::ui
{
/** The content of the "Choose Plugins to Scan" sheet: one row per plugin file found, with
    its tick, name, folder and scan state; the two kinds of scan, a reset of the choices and
    a summary that follows a running scan. The ticks belong to the catalog: a click changes
    the catalog's choice and the row shows the catalog's answer after the next refresh.

    Message thread only; it lives as long as its sheet. */
class ScanSettingsContent : public juce::Component,
                            public juce::ListBoxModel,
                            public juce::ChangeListener,
                            public juce::Timer
{
public:
    explicit ScanSettingsContent (PluginCatalog& catalog);
    ~ScanSettingsContent() override;

    /** Re-reads the file statuses, enables the buttons and sets the summary. */
    void updateSummary();

    const std::vector<PluginFileStatus>& getStatuses() const noexcept { return statuses; }
    juce::String getSummary() const { return summary.getText(); }

    // juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    juce::String getTooltipForRow (int row) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void startScanFromHere (ScanMode mode);

    PluginCatalog& catalog;
    std::vector<PluginFileStatus> statuses;

    Text title;
    PlainTextButton doneButton;
    Paragraph explanation;
    juce::ListBox list;
    Text summary;
    ConsoleButton scanTickedButton;
    ConsoleButton rescanAllButton;
    ConsoleButton resetButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScanSettingsContent)
};

/** Shows the scan settings in a sheet titled "Choose Plugins to Scan". */
void showScanSettings (PluginCatalog& catalog, juce::Component* parent);

/** A plugin file's display name: its file name up to the last dot (the whole file name when
    it has no dot). */
juce::String pluginFileDisplayName (const juce::String& path);
} // namespace talvor::ui
