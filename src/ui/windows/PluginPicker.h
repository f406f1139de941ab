#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/kit/Buttons.h"
#include "ui/kit/Layout.h"

#include <memory>
#include <vector>

namespace talvor
{
class Engine;
class PluginCatalog;
}

namespace talvor::ui
{
/** The content of the sheet that inserts a plugin into one insert slot of one channel:
    the catalog's plugins grouped by manufacturer (the maker's own group first) and
    filtered by a search field. A click, or Return in the search field, loads the plugin
    into the slot through the engine and closes the sheet. It also starts scans, shows
    their progress and opens the scan settings window.

    Message thread only; it lives as long as its sheet. */
class PluginPickerContent : public juce::Component,
                            public juce::ListBoxModel,
                            public juce::ChangeListener,
                            public juce::Timer
{
public:
    struct Row
    {
        bool isHeader = false;
        juce::String text;        // group display name or plugin name
        int descriptionIndex = -1; // into the descriptions; -1 for a header
    };

    PluginPickerContent (Engine& engine, int channel, int slot);
    ~PluginPickerContent() override;

    /** Copies the catalog's plugins, filters them by the search text, groups and sorts them
        into rows, then refreshes the status. Runs when the picker opens, on every change of
        the search text, on every change message of the catalog and when a scan is seen to
        have ended. */
    void buildRows();
    /** Scan state, progress, empty-state text and buttons, then the layout. */
    void refreshStatus();
    /** True for a plugin row of a two-microphone drum plugin while the channel is not stereo. */
    bool needsTwoChannelStrip (const Row& row) const;
    /** Loads the description into the slot and closes the sheet. */
    void insertPlugin (int descriptionIndex);

    const std::vector<Row>& getRows() const noexcept { return rows; }
    const juce::Array<juce::PluginDescription>& getDescriptions() const noexcept { return descriptions; }
    double getProgress() const noexcept { return progress; }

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
    /** The rows of the plugins copied by buildRows that match the search text, then the
        status (buildRows' second half). */
    void filterRows();
    void startScanFromHere();
    void chooseWhatToScan();
    void closeSheet();

    class FocusToSearch;

    Engine& engine;
    const int channel;
    const int slot;
    PluginCatalog& catalog;

    // The catalog's plugins in the order the picker lists them, grouped by maker, with the
    // texts the search compares against; made again only when a name or maker changes.
    struct Member
    {
        int index = -1;           // into the descriptions
        juce::String lowerName, lowerMaker;
    };
    struct Group
    {
        juce::String displayName;
        std::vector<Member> members;
    };
    static bool sameNamesAndMakers (const juce::Array<juce::PluginDescription>& a,
                                    const juce::Array<juce::PluginDescription>& b);
    static std::vector<Group> makeOrder (const juce::Array<juce::PluginDescription>& all);

    juce::Array<juce::PluginDescription> descriptions;
    std::vector<Group> order;
    std::vector<Row> rows;
    double progress = 0.0;

    Text title;
    PlainTextButton cancelButton;
    IconTextButton rescanButton;
    IconTextButton chooseButton;
    juce::TextEditor searchField;
    juce::ListBox list;
    Paragraph emptyText;
    ConsoleButton scanButton;
    ConsoleButton chooseWhatButton;
    juce::ProgressBar progressBar { progress };
    Text statusText;

    // Gives the search field the focus that the picker's window takes itself; goes first.
    std::unique_ptr<FocusToSearch> focusToSearch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginPickerContent)
};

/** Shows the plugin picker for one insert slot in a sheet titled "Insert " and slot + 1. */
void showPluginPicker (Engine& engine, int channel, int slot, juce::Component* parent);

/** The file name of a plugin path: the text after the last path separator, or the whole
    text when there is none. */
juce::String pluginFileName (const juce::String& path);
} // namespace talvor::ui
