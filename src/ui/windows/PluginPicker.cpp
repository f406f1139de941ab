/*
 * Builds the sheet used to choose a plugin for one insert slot of one channel. It takes the
 * catalog's available plugins and groups them by manufacturer into an order: the makers group
 * first, the others alphabetically, each group sorted by name. filterRows flattens that order and
 * the search query into header and plugin rows, which the ListBox reads through this model. The
 * content listens to the catalog for changes and polls it every 100 ms while a scan runs,
 * rebuilding rows and status when it ends. Choosing a plugin row by click, or pressing Return in
 * the search field, asks the engine to load it and dismisses the sheet.
 */
#include "ui/windows/PluginPicker.h"

#include "engine/Engine.h"
#include "plugins/LoadedPlugin.h"
#include "plugins/PluginCatalog.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Palette.h"
#include "ui/windows/ScanSettings.h"

#include <algorithm>
#include <map>

namespace talvor::ui
{
namespace
{
// The maker's own plugins (the built-in Anti-Feedback, the drum and delay plugins) carry
// this manufacturer; its group comes first.
const juce::String makersGroupKey = "corvane";

// Decodes the escaped bytes of the text constants below as UTF-8 instead of as single 8-bit
// characters.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Each text is built once, in a function-local static, on first use and then returned by
// reference.
const juce::String& chooseText()          { static const auto t = utf8 ("Choose\xe2\x80\xa6"); return t; }
const juce::String& chooseWhatText()      { static const auto t = utf8 ("Choose What to Scan\xe2\x80\xa6"); return t; }
const juce::String& scanningFoldersText() { static const auto t = utf8 ("Scanning your VST3 folders\xe2\x80\xa6"); return t; }
const juce::String& scanningPrefix()      { static const auto t = utf8 ("Scanning plugins\xe2\x80\xa6 "); return t; }

const juce::String noMatchText = "No plugins match your search.";
const juce::String noScanYetText = "No VST3 plugin scan has been run yet. Scan your VST3 folders now to list your installed plugins.";
const juce::String noPluginsText = "No installed VST3 plugins found (Effect types).";

// Case-insensitive ordering, used for the manufacturer keys and for plugin names within a group.
bool lessIgnoringCase (const juce::String& a, const juce::String& b) { return a.compareIgnoreCase (b) < 0; }

bool sameText (const juce::String& a, const juce::String& b)
{
    // Copies of the catalog's kept list share their text, so most checks end at the pointer.
    return a.getCharPointer().getAddress() == b.getCharPointer().getAddress() || a == b;
}
} // namespace

// Keeps only the text after the last path separator, for example "/usr/lib/vst3/Foo.vst3" gives
// "Foo.vst3". A path without a separator is returned whole.
juce::String pluginFileName (const juce::String& path)
{
    return path.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
}

//==============================================================================
/** Typing goes to the search field whenever the picker is open. A window manager activates
    a new window only once it is on the screen: a focus asked for before then (as the
    picker's opening does) is lost, and the framework gives the activated window the focus
    itself, where keys reach neither the search nor its Return and Escape. So whenever the
    picker's own window takes the focus, it is handed on to the search field. */
class PluginPickerContent::FocusToSearch final : private juce::FocusChangeListener
{
public:
    // Registers with the Desktop for its whole lifetime and unregisters in the destructor, so no
    // callback arrives after the picker releases it.
    explicit FocusToSearch (PluginPickerContent& o) : owner (o) { juce::Desktop::getInstance().addFocusChangeListener (this); }
    ~FocusToSearch() override { juce::Desktop::getInstance().removeFocusChangeListener (this); }

private:
    // Acts only when the newly focused component is the picker's own top-level window, and not the
    // picker itself when it is its own top level. It also requires the search field to be on
    // screen. Focus moving to any child, such as the list, is left alone.
    void globalFocusChanged (juce::Component* focused) override
    {
        auto* window = owner.getTopLevelComponent();
        if (focused != nullptr && focused == window && window != &owner && owner.searchField.isShowing())
            owner.searchField.grabKeyboardFocus();
    }

    // The picker owns this object and resets it first in its destructor, so the reference never
    // outlives its target.
    PluginPickerContent& owner;
};

//==============================================================================
PluginPickerContent::PluginPickerContent (Engine& e, int channelIndex, int slotIndex)
    : engine (e),
      channel (channelIndex),
      slot (slotIndex),
      catalog (e.getPluginCatalog()),
      title ("Insert " + juce::String (slotIndex + 1), font (13, 2), colours::text, juce::Justification::centredLeft),
      cancelButton ("Cancel", font (13, 0), colours::accent),
      rescanButton ("Rescan Plugins", icons::refresh, 1),
      chooseButton (chooseText(), icons::list, 1),
      emptyText ({}, font (10, 0), juce::Colour (0x8cffffffu), juce::Justification::centredTop, 0.0f),
      scanButton ("Scan for Plugins", 12.0f),
      chooseWhatButton (chooseWhatText(), 12.0f),
      statusText ({}, font (10, 0), colours::secondaryText, juce::Justification::centredLeft)
{
    // Opaque because paint fills the whole area with the background colour.
    setOpaque (true);

    title.setComponentID ("picker.title");
    cancelButton.setComponentID ("picker.cancel");
    rescanButton.setComponentID ("picker.rescan");
    chooseButton.setComponentID ("picker.choose");
    // showPluginPicker looks the search field up by this ID, so the string must match there.
    searchField.setComponentID ("picker.search");
    list.setComponentID ("picker.list");
    emptyText.setComponentID ("picker.empty");
    scanButton.setComponentID ("picker.scan");
    chooseWhatButton.setComponentID ("picker.chooseWhat");
    progressBar.setComponentID ("picker.progress");
    statusText.setComponentID ("picker.status");

    // Cancel, like Escape in the search field, only dismisses the sheet and loads nothing.
    cancelButton.onClick = [this] { closeSheet(); };

    rescanButton.setTooltip ("Scan the VST3 folders again for newly installed (or removed) plugins.");
    rescanButton.onClick = [this] { startScanFromHere(); };
    chooseButton.setTooltip ("Choose which plugin files (e.g. which Waves shells) are scanned and listed.");
    chooseButton.onClick = [this] { chooseWhatToScan(); };
    scanButton.onClick = [this] { startScanFromHere(); };
    chooseWhatButton.onClick = [this] { chooseWhatToScan(); };

    searchField.setTextToShowWhenEmpty ("Search", colours::secondaryText.withAlpha ((juce::uint8) 0x99));
    // Every key takes the catalog's offered plugins afresh (which files are ticked follows
    // the files installed now) and builds the rows again.
    searchField.onTextChange = [this] { buildRows(); };
    searchField.onReturnKey = [this]
    {
        // The first plugin under the first header; the engine itself refuses a plugin the
        // channel cannot take and reports it on the slot.
        for (const auto& row : rows)
            if (! row.isHeader)
            {
                // Only the first plugin row in the current filtered order is inserted. With no
                // rows at all, Return does nothing and the sheet stays open.
                insertPlugin (row.descriptionIndex);
                return;
            }
    };
    searchField.onEscapeKey = [this] { closeSheet(); };

    // The picker is its own ListBoxModel. The destructor clears the model again before the rows it
    // reads are destroyed.
    list.setModel (this);
    list.setRowHeight (24);
    list.setColour (juce::ListBox::backgroundColourId, colours::panel);
    list.setOutlineThickness (0);

    // Always-visible controls. The next group starts hidden; refreshStatus shows the empty
    // message, scan offers and progress only when they apply.
    for (auto* c : std::initializer_list<juce::Component*> { &title, &cancelButton, &rescanButton, &chooseButton, &searchField, &list })
        addAndMakeVisible (c);
    for (auto* c : std::initializer_list<juce::Component*> { &emptyText, &scanButton, &chooseWhatButton, &progressBar, &statusText })
        addChildComponent (c);

    // Listening starts before the first buildRows. If a scan is already running when the sheet
    // opens, the timer polls its progress.
    catalog.addChangeListener (this);
    if (catalog.isScanning())
        startTimer (100);

    // buildRows ends in refreshStatus, which calls resized while the size is still zero; the jmax
    // clamps in resized cover that. setSize then lays everything out at 400 x 460.
    buildRows();
    setSize (400, 460);
    // Made last, once the search field and all other members it touches exist.
    focusToSearch = std::make_unique<FocusToSearch> (*this);
}

PluginPickerContent::~PluginPickerContent()
{
    // Teardown order: the focus listener goes first, then the catalog listener and the timer, and
    // the list model last. No callback can then reach a half-destroyed picker.
    focusToSearch.reset();
    catalog.removeChangeListener (this);
    stopTimer();
    list.setModel (nullptr);
}

//==============================================================================
void PluginPickerContent::buildRows()
{
    // The grouped order holds indexes into descriptions. It is rebuilt only when the names or
    // makers differ position by position, or when an empty order meets a non-empty list. Otherwise
    // the existing order stays valid for the new array.
    auto newDescriptions = catalog.getAvailablePlugins();
    if (! sameNamesAndMakers (newDescriptions, descriptions) || order.empty() != newDescriptions.isEmpty())
        order = makeOrder (newDescriptions);

    // The rows are made from the new descriptions before any list callback can run, so
    // every row's index stays valid.
    descriptions = std::move (newDescriptions);
    filterRows();
}

void PluginPickerContent::filterRows()
{
    // The query is trimmed and lower-cased and matched as a substring of the lower-cased name or
    // maker. An empty query keeps every plugin.
    const auto query = searchField.getText().trim().toLowerCase();
    std::vector<Row> newRows;
    // Worst case is every plugin kept plus one header per group, so this reservation never needs
    // to grow.
    newRows.reserve ((size_t) descriptions.size() + order.size());
    for (const auto& group : order)
    {
        bool headerAdded = false;
        for (const auto& member : group.members)
        {
            if (query.isNotEmpty() && ! member.lowerName.contains (query) && ! member.lowerMaker.contains (query))
                continue;
            // A header is added just before a group's first matching member, so groups with no
            // match vanish. For the query "comp", groups A (Compressor, EQ) and B (Gate) give only
            // the header A and then Compressor.
            if (! headerAdded)
            {
                newRows.push_back ({ true, group.displayName, -1 });
                headerAdded = true;
            }
            newRows.push_back ({ false, descriptions.getReference (member.index).name, member.index });
        }
    }
    rows = std::move (newRows);

    // The list reads the new rows, then the status, empty message and layout follow the row count.
    list.updateContent();
    list.repaint();
    refreshStatus();
}

// Shows the scan state and chooses the empty-list message and offers. A missing PluginList.xml in
// the catalog's settings folder counts as never scanned.
void PluginPickerContent::refreshStatus()
{
    const bool scanning = catalog.isScanning();
    const auto knownList = PluginCatalog::getSettingsFolder().getChildFile ("PluginList.xml");
    const bool noScanYet = ! knownList.existsAsFile();

    rescanButton.setEnabled (! scanning);
    chooseButton.setEnabled (! scanning);
    progressBar.setVisible (scanning);
    statusText.setVisible (scanning);
    if (scanning)
    {
        progress = catalog.getProgress();
        statusText.setText (scanningPrefix() + pluginFileName (catalog.getCurrentFile()));
    }

    // True when no description has the format name "VST3", including when the list is empty.
    const bool noVST3 = std::none_of (descriptions.begin(), descriptions.end(),
                                      [] (const juce::PluginDescription& d) { return d.pluginFormatName == "VST3"; });
    // The empty block shows when no rows remain. It also shows when there are no VST3 plugins and
    // no search, even if rows of another format are listed.
    const bool showEmpty = rows.empty() || (noVST3 && searchField.getText().trim().isEmpty());

    emptyText.setVisible (showEmpty);
    // If any VST3 plugin exists, the list can only be empty because of the search. Otherwise the
    // text tells apart a running scan, no scan yet, and a scan that found none.
    if (! noVST3)
        emptyText.setText (noMatchText);
    else if (scanning)
        emptyText.setText (scanningFoldersText());
    else if (noScanYet)
        emptyText.setText (noScanYetText);
    else
        emptyText.setText (noPluginsText);

    // Scan and choose buttons are offered only before any scan has been saved, and not while one
    // runs.
    const bool offerScan = showEmpty && noVST3 && noScanYet && ! scanning;
    scanButton.setVisible (offerScan);
    chooseWhatButton.setVisible (offerScan);

    // Progress bar visibility may have changed, and the list's height depends on it.
    resized();
}

bool PluginPickerContent::needsTwoChannelStrip (const Row& row) const
{
    // Headers and rows with an index outside descriptions never count as needing two channels.
    if (row.isHeader || ! juce::isPositiveAndBelow (row.descriptionIndex, descriptions.size()))
        return false;
    const auto* state = engine.getChannel (channel);
    // Only a two-mic drum plugin on an existing channel that is not in stereo mode; a missing
    // channel gives false.
    return state != nullptr && state->channelMode != ChannelMode::stereo
        && isTwoMicDrumPlugin (descriptions.getReference (row.descriptionIndex));
}

void PluginPickerContent::insertPlugin (int descriptionIndex)
{
    // A bad index is ignored and the sheet stays open. A valid one is loaded into this channel's
    // slot and then the sheet closes.
    if (! juce::isPositiveAndBelow (descriptionIndex, descriptions.size()))
        return;
    engine.loadPlugin (descriptions.getReference (descriptionIndex), channel, slot, std::nullopt, "vst3");
    closeSheet();
}

void PluginPickerContent::startScanFromHere()
{
    // The buttons are disabled at once through refreshStatus, and the timer keeps progress current
    // until the scan ends.
    catalog.startScan (scanNewAndChanged);
    startTimer (100);
    refreshStatus();
}

void PluginPickerContent::chooseWhatToScan()
{
    showScanSettings (catalog, this);
}

void PluginPickerContent::closeSheet()
{
    dismissSheet (this);
}

//==============================================================================
int PluginPickerContent::getNumRows()
{
    return (int) rows.size();
}

// Header rows get no selection highlight and sit bottom-left in a smaller font. Plugin rows that
// need two channels are drawn dimmed with a "needs 2ch" tag on the right.
void PluginPickerContent::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (! juce::isPositiveAndBelow (rowNumber, (int) rows.size()))
        return;
    const auto& row = rows[(size_t) rowNumber];

    if (row.isHeader)
    {
        g.setColour (colours::secondaryText);
        g.setFont (font (11, 2));
        g.drawText (row.text, juce::Rectangle<int> (8, 0, width - 16, height), juce::Justification::bottomLeft, true);
        return;
    }

    if (rowIsSelected)
    {
        g.setColour (colours::fill);
        g.fillRoundedRectangle (juce::Rectangle<float> (2.0f, 1.0f, (float) width - 4.0f, (float) height - 2.0f), 4.0f);
    }

    const bool needs2ch = needsTwoChannelStrip (row);
    g.setColour (needs2ch ? colours::secondaryText : colours::text);
    g.setFont (font (13, 0));
    g.drawText (row.text, juce::Rectangle<int> (14, 0, width - 22, height), juce::Justification::centredLeft, true);
    if (needs2ch)
    {
        g.setFont (font (11, 0));
        g.drawText ("needs 2ch", juce::Rectangle<int> (14, 0, width - 24, height), juce::Justification::centredRight, true);
    }
}

void PluginPickerContent::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    if (! juce::isPositiveAndBelow (row, (int) rows.size()))
        return;
    const auto& r = rows[(size_t) row];
    // Clicks on headers and on rows needing a two-channel strip do nothing; the row's tooltip
    // explains the requirement instead.
    if (r.isHeader || needsTwoChannelStrip (r))
        return;
    insertPlugin (r.descriptionIndex);
}

// Plugin tooltips read name, then version if any, then the format in brackets, for example "Foo
// 1.2 (VST3)".
juce::String PluginPickerContent::getTooltipForRow (int row)
{
    if (! juce::isPositiveAndBelow (row, (int) rows.size()))
        return {};
    const auto& r = rows[(size_t) row];
    if (r.isHeader || ! juce::isPositiveAndBelow (r.descriptionIndex, descriptions.size()))
        return {};

    const auto& d = descriptions.getReference (r.descriptionIndex);
    if (needsTwoChannelStrip (r))
        return d.name + " combines two microphones, so it needs a 2ch strip: input 1 = inside/top mic, input 2 = outside/bottom mic.";

    auto tip = d.name;
    if (d.version.isNotEmpty())
        tip << " " << d.version;
    return tip + " (" + d.pluginFormatName + ")";
}

//==============================================================================
void PluginPickerContent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Any catalog change rebuilds the rows; buildRows regroups only when names or makers changed.
    buildRows();
}

// While scanning it only updates progress and the current file name. When the scan ends, polling
// stops and the rows and status are rebuilt once.
void PluginPickerContent::timerCallback()
{
    if (catalog.isScanning())
    {
        progress = catalog.getProgress();
        statusText.setText (scanningPrefix() + pluginFileName (catalog.getCurrentFile()));
        return;
    }
    stopTimer();
    buildRows();
}

//==============================================================================
void PluginPickerContent::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
}

void PluginPickerContent::resized()
{
    const int W = getWidth(), H = getHeight();
    const int w = juce::jmax (0, W - 32);
    const int x = 16;

    // Header: the buttons from the right end, each centred in its slot when the slot is narrower.
    const int h0 = juce::jmin (H, 52);
    juce::Rectangle<int> header (x, 0, w, h0);
    const int buttonY = (h0 - 24) / 2;
    // Takes a slot of at most the header's remaining width from its right end. A slot narrower
    // than the button keeps the button centred, so it overhangs both sides instead of being
    // squeezed.
    auto placeFromRight = [&header, buttonY] (juce::Component& button, int buttonWidth)
    {
        const auto slotArea = header.removeFromRight (juce::jmin (buttonWidth, header.getWidth()));
        button.setBounds (slotArea.getX() + (slotArea.getWidth() - buttonWidth) / 2, buttonY, buttonWidth, 24);
    };
    auto gap = [&header] (int px) { header.removeFromRight (juce::jmin (px, header.getWidth())); };

    // Placed right to left: Cancel at 56 px, a 6 px gap, Rescan, a 6 px gap, Choose. The title
    // gets whatever width is left.
    placeFromRight (cancelButton, 56);
    gap (6);
    placeFromRight (rescanButton, rescanButton.getIdealWidth());
    gap (6);
    placeFromRight (chooseButton, chooseButton.getIdealWidth());
    title.setBounds (header);

    const int searchHeight = juce::jmin (26, juce::jmax (0, H - h0));
    searchField.setBounds (x, h0, w, searchHeight);

    const int listTop = h0 + searchHeight + 8;
    int listBottom = H;
    // While scanning, the bottom 40 px hold the status line and progress bar, and the list ends 12
    // px above them.
    if (progressBar.isVisible())
    {
        statusText.setBounds (x, H - 40 + 4, w, 16);
        progressBar.setBounds (x, H - 40 + 20, w, 10);
        listBottom = H - 40;
    }
    const juce::Rectangle<int> listArea (x, listTop, w, juce::jmax (0, listBottom - 12 - listTop));
    list.setBounds (listArea);

    // The empty block is 94 px tall (34 text, then two 26 px buttons at offsets 34 and 68) and
    // centred in the list area. At 400 x 460 without a scan: the list runs from 86 and is 362
    // tall, so blockTop is 86 + (362 - 94) / 2 = 220. The scan button's x is 26 + (348 - 180) / 2
    // = 110.
    const int blockTop = listArea.getY() + (listArea.getHeight() - 94) / 2;
    const int textWidth = w - 20;
    emptyText.setBounds (26, blockTop, textWidth, 34);
    scanButton.setBounds (26 + (textWidth - 180) / 2, blockTop + 34, 180, 26);
    chooseWhatButton.setBounds (26 + (textWidth - 220) / 2, blockTop + 68, 220, 26);
}

//==============================================================================
bool PluginPickerContent::sameNamesAndMakers (const juce::Array<juce::PluginDescription>& a,
                                              const juce::Array<juce::PluginDescription>& b)
{
    // Compared position by position. The same plugins in another order count as different, because
    // each Member index would then point at the wrong description.
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (! sameText (a.getReference (i).name, b.getReference (i).name)
            || ! sameText (a.getReference (i).manufacturerName, b.getReference (i).manufacturerName))
            return false;
    return true;
}

std::vector<PluginPickerContent::Group> PluginPickerContent::makeOrder (const juce::Array<juce::PluginDescription>& all)
{
    // Keys are lower-cased, so "Acme" and "ACME" share one group. Its display name comes from the
    // first description seen, and an empty maker shows as "Unknown".
    std::map<juce::String, Group> groups; // by lower-cased manufacturer (not trimmed)
    for (int i = 0; i < all.size(); ++i)
    {
        const auto& d = all.getReference (i);
        const auto key = d.manufacturerName.toLowerCase();
        auto [it, isNew] = groups.try_emplace (key);
        if (isNew)
            it->second.displayName = d.manufacturerName.isEmpty() ? juce::String ("Unknown") : d.manufacturerName;
        it->second.members.push_back ({ i, d.name.toLowerCase(), key });
    }

    std::vector<juce::String> keys;
    for (const auto& [key, group] : groups)
        if (key != makersGroupKey)
            keys.push_back (key);
    // The makers group is kept out of the sort and then put in front, so it always comes first
    // when present.
    std::sort (keys.begin(), keys.end(), lessIgnoringCase);
    if (groups.count (makersGroupKey) > 0)
        keys.insert (keys.begin(), makersGroupKey);

    std::vector<Group> result;
    result.reserve (keys.size());
    for (const auto& key : keys)
    {
        // Every key came from groups, so operator[] finds an existing entry and never inserts one.
        auto& group = groups[key];
        // The stable sort keeps catalog order among names equal ignoring case.
        std::stable_sort (group.members.begin(), group.members.end(), [&all] (const Member& a, const Member& b)
        {
            return lessIgnoringCase (all.getReference (a.index).name, all.getReference (b.index).name);
        });
        result.push_back (std::move (group));
    }
    return result;
}

//==============================================================================
void showPluginPicker (Engine& engine, int channel, int slot, juce::Component* parent)
{
    // The search field is looked up before the content is moved into showSheet, since the pointer
    // cannot be reached through the moved-from unique_ptr.
    auto content = std::make_unique<PluginPickerContent> (engine, channel, slot);
    auto* search = content->findChildWithID ("picker.search");
    // The sheet's title repeats the one-based slot number, matching the content's own title.
    showSheet ("Insert " + juce::String (slot + 1), std::move (content), parent);
    // Typing goes straight into the search field.
    if (search != nullptr && search->isShowing())
        search->grabKeyboardFocus();
}
} // namespace talvor::ui
