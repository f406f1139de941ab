/*
 * Implements the snapshots panel: a header with a position stepper, buttons to store, create,
 * recall and learn triggers for the current snapshot, edit buttons, a scrolling snapshot list with
 * in-place rename, and a plugin-presets box with one row per insert. The panel listens to the
 * engine and the control centre. Each change runs refresh(), which re-reads the snapshots, the
 * current index and the learn state, sets enablement and lights, refreshes the list, and lays out
 * again only when a waiting prompt appears or goes. Handlers call straight into the engine or
 * control centre and set no display state themselves.
 */
#include "ui/main/SnapshotsPanel.h"

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "platform/JsonParse.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/LearnRow.h"
#include "ui/kit/Palette.h"

#include <cmath>

namespace talvor::ui
{
namespace
{
// Builds strings from UTF-8 byte literals, so the non-ASCII characters in the captions are read as
// UTF-8.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Rows are 32 px high on a 33 px pitch, leaving a 1 px gap; the content height and the scroll-bar
// decision both use the pitch.
constexpr int rowHeight = 32;
constexpr int rowPitch = 33;
} // namespace

//==============================================================================
SnapshotsPanel::Stepper::Stepper()
    : previousButton (icons::chevronLeft, colours::secondaryText, 11.0f),
      nextButton (icons::chevronRight, colours::secondaryText, 11.0f),
      positionText ({}, font (10, 0), colours::secondaryText, juce::Justification::centred)
{
    addAndMakeVisible (previousButton);
    addAndMakeVisible (nextButton);
    addAndMakeVisible (positionText);
}

void SnapshotsPanel::Stepper::resized()
{
    // Buttons are inset 10 px from the sides and 5 px from the top and bottom, and the next button
    // sits 12 px before the right inset; a 100 x 26 stepper gives inner 80, 12 x 16 buttons at x
    // 10 and 78, and position text from x 28 to 72.
    const int h = juce::jmax (0, getHeight() - 10);
    const int inner = juce::jmax (0, getWidth() - 20);
    const int buttonWidth = juce::jmin (12, inner);
    previousButton.setBounds (10, 5, buttonWidth, h);
    const int nextX = 10 + juce::jmax (0, inner - 12);
    nextButton.setBounds (nextX, 5, buttonWidth, h);
    positionText.setBounds (28, 0, juce::jmax (0, nextX - 6 - 28), getHeight());
}

void SnapshotsPanel::Stepper::paint (juce::Graphics& g)
{
    const auto r = juce::Rectangle<float> (0.5f, 0.5f, (float) juce::jmax (0, getWidth() - 1), (float) juce::jmax (0, getHeight() - 1));
    g.setColour (colours::sunken);
    g.fillRoundedRectangle (r, 12.0f);
    g.setColour (colours::outline);
    g.drawRoundedRectangle (r, 12.0f, 1.0f);
}

//==============================================================================
SnapshotsPanel::SnapshotList::Row::Row (SnapshotList& owner, int rowIndex)
    : list (owner), index (rowIndex),
      oscLabel ({}, monoFont (9, 0), colours::secondaryText, juce::Justification::centred),
      clearOSCButton (icons::remove, colours::secondaryText, 12.0f)
{
    addChildComponent (oscLabel);
    addChildComponent (clearOSCButton);
    oscLabel.setInterceptsMouseClicks (true, false); // so that its tooltip shows
    clearOSCButton.onClick = [this]
    {
        if (list.onClearOSCTrigger)
            list.onClearOSCTrigger (index);
    };
}

void SnapshotsPanel::SnapshotList::Row::update (const Snapshot& snapshot, bool current)
{
    const auto newMidi = snapshot.midiTrigger.has_value() ? describeMidiTrigger (*snapshot.midiTrigger) : juce::String();
    const auto newOsc = snapshot.oscTrigger.value_or (juce::String());

    // Nothing is laid out or repainted when the name, the current flag and both trigger texts are
    // unchanged, so a refresh only redraws rows whose shown content changed.
    if (snapshot.name == name && current == isCurrent && newMidi == midiText && newOsc == oscText)
        return;

    name = snapshot.name;
    isCurrent = current;
    midiText = newMidi;
    oscText = newOsc;

    oscLabel.setText (oscText);
    oscLabel.setTooltip (oscText.isNotEmpty() ? "OSC trigger: " + oscText : juce::String());
    oscLabel.setInterceptsMouseClicks (true, false);
    oscLabel.setVisible (oscText.isNotEmpty());
    clearOSCButton.setVisible (oscText.isNotEmpty());
    // Layout must follow a text change, since the badge widths and nameRight depend on the new
    // texts.
    resized();
    repaint();
}

void SnapshotsPanel::SnapshotList::Row::resized()
{
    const int w = getWidth();
    // Works leftwards from a 10 px right margin: clear button, OSC label capped at 130 px, MIDI
    // badge, and nameRight where the name's clip ends; at width 400 with 50 px OSC text and 30 px
    // MIDI text the label is 62 px at x 308, the badge 42 px at x 260, and nameRight 254.
    int end = w - 10;

    if (oscText.isNotEmpty())
    {
        clearOSCButton.setBounds (w - 24, 9, 14, 14);
        const int c = juce::jmin (130, (int) std::ceil (textWidth (monoFont (9, 0), oscText)) + 12);
        oscLabel.setBounds (w - c - 30, 8, c, 16);
        end = w - c - 36;
    }

    if (midiText.isNotEmpty())
    {
        const int m = (int) std::ceil (textWidth (font (10, 0), midiText)) + 12;
        midiBadge = { end - m, 8, m, 16 };
        nameRight = end - m - 6;
    }
    else
    {
        midiBadge = {};
        nameRight = end;
    }
}

void SnapshotsPanel::SnapshotList::Row::paint (juce::Graphics& g)
{
    const int h = getHeight();
    if (isCurrent)
        g.fillAll (colours::fill);

    g.setColour (colours::secondaryText);
    g.setFont (font (10, 0));
    // Row numbers are 1-based, right-aligned in a 24 px column left of the name at x 42.
    g.drawText (juce::String (index + 1), juce::Rectangle<int> (10, 0, 24, h), juce::Justification::centredRight, false);

    // While it is renamed, the field (which has no background) shows the name instead.
    g.setColour (colours::text);
    g.setFont (font (13, 0));
    if (list.getEditingIndex() != index)
        g.drawText (name, juce::Rectangle<int> (42, 0, juce::jmax (0, nameRight - 42), h), juce::Justification::centredLeft, true);

    if (midiText.isNotEmpty())
    {
        g.setColour (colours::outline);
        g.drawRoundedRectangle (midiBadge.toFloat().reduced (0.5f), 3.0f, 1.0f);
        g.setColour (colours::secondaryText);
        g.setFont (font (10, 0));
        g.drawText (midiText, midiBadge, juce::Justification::centred, false);
    }

    if (oscText.isNotEmpty())
    {
        g.setColour (colours::outline);
        // The row draws the OSC badge's outline around the label's bounds, in the same shape as
        // the MIDI badge.
        g.drawRoundedRectangle (oscLabel.getBounds().toFloat().reduced (0.5f), 3.0f, 1.0f);
    }
}

void SnapshotsPanel::SnapshotList::Row::mouseDown (const juce::MouseEvent& e)
{
    // The first press of a double click has already made the row current through rowClicked; the
    // second press starts the rename.
    if (e.getNumberOfClicks() >= 2)
        list.beginRename (index);
    else
        list.rowClicked (index);
}

//==============================================================================
SnapshotsPanel::SnapshotList::SnapshotList (Engine& e) : engine (e)
{
    // The viewport is told not to own the content, which is a member; the destructor detaches it
    // again.
    viewport.setScrollBarsShown (true, false);
    viewport.setViewedComponent (&content, false);
    addAndMakeVisible (viewport);

    emptyLabel.setText (utf8 ("No snapshots yet \xe2\x80\x94 tap New to capture the current mix."), juce::dontSendNotification);
    emptyLabel.setFont (font (10, 0));
    emptyLabel.setColour (juce::Label::textColourId, colours::secondaryText);
    emptyLabel.setJustificationType (juce::Justification::centredTop);
    emptyLabel.setInterceptsMouseClicks (false, false);
    content.addAndMakeVisible (emptyLabel);

    nameEditor.setFont (font (13, 0));
    nameEditor.setInputRestrictions (platform::maxJsonTextLength); // no longer than a file may hold
    nameEditor.setIndents (0, 3); // the typed name sits where the row draws it
    nameEditor.getProperties().set ("plain", true);
    nameEditor.addListener (this);
    // Added hidden; beginRename shows it and resized() places it over the row being renamed.
    content.addChildComponent (nameEditor);
}

SnapshotsPanel::SnapshotList::~SnapshotList()
{
    nameEditor.removeListener (this);
    viewport.setViewedComponent (nullptr, false);
}

int SnapshotsPanel::SnapshotList::getValidCurrentIndex() const
{
    // -1 when there is no current snapshot or the stored index lies outside the engine's list.
    const auto current = engine.getCurrentSnapshotIndex();
    return current.has_value() && *current >= 0 && *current < (int) engine.getSnapshots().size() ? *current : -1;
}

void SnapshotsPanel::SnapshotList::refresh()
{
    const auto& snapshots = engine.getSnapshots();
    const int count = (int) snapshots.size();

    // Rows are only added or dropped at the end, so each row's stored index always equals its
    // position in rows.
    while ((int) rows.size() < count)
    {
        rows.push_back (std::make_unique<Row> (*this, (int) rows.size()));
        content.addAndMakeVisible (*rows.back());
    }
    while ((int) rows.size() > count)
        rows.pop_back();

    const auto current = engine.getCurrentSnapshotIndex();
    // Each row shows the snapshot at its position; an out-of-range current index lights no row.
    for (int i = 0; i < count; ++i)
        rows[(size_t) i]->update (snapshots[(size_t) i], current.has_value() && *current == i);

    emptyLabel.setVisible (count == 0);

    // A rename whose row has just been removed is ended, which hides the editor.
    if (editingIndex >= count)
        endRename();

    // Layout runs on every refresh because the row count, and with it the content height, may have
    // changed.
    resized();
}

void SnapshotsPanel::SnapshotList::rowClicked (int index)
{
    engine.setCurrentSnapshotIndex (index);
}

void SnapshotsPanel::SnapshotList::beginRename (int index)
{
    // Checks both the engine's list and rows, since rows only follows the engine at refresh().
    if (index < 0 || index >= (int) engine.getSnapshots().size() || index >= (int) rows.size())
        return;
    editingIndex = index;
    // The id is kept so the typed name can later be matched to this snapshot even if its position
    // changes.
    editingId = engine.getSnapshots()[(size_t) index].id;
    nameEditor.setText (engine.getSnapshots()[(size_t) index].name, juce::dontSendNotification);
    nameEditor.setVisible (true);
    nameEditor.toFront (false); // above the rows, which were added after it
    // The row repaints without its name, which the field now shows, and resized() moves the field
    // over that row.
    rows[(size_t) index]->repaint();
    resized();
    // Focus and a full selection mean typing replaces the whole name.
    nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
}

void SnapshotsPanel::SnapshotList::endRename()
{
    // The index is cleared before the field is hidden, so a call back into endRename while the
    // field loses focus finds no row to repaint.
    const int was = editingIndex;
    editingIndex = -1;
    nameEditor.setVisible (false);
    if (was >= 0 && was < (int) rows.size())
        rows[(size_t) was]->repaint();
}

void SnapshotsPanel::SnapshotList::textEditorReturnKeyPressed (juce::TextEditor&)
{
    if (editingIndex < 0)
        return;
    // Text and id are read before endRename hides the field and clears the editing state.
    const auto text = nameEditor.getText();
    const auto id = editingId;
    endRename();

    // The name goes to the snapshot that was double-clicked, wherever it is now; when it
    // is gone the rename is dropped (never given to the one that took its place).
    const auto& snapshots = engine.getSnapshots();
    for (size_t i = 0; i < snapshots.size(); ++i)
        if (snapshots[i].id == id)
        {
            engine.renameSnapshot ((int) i, text);
            return;
        }
}

void SnapshotsPanel::SnapshotList::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    endRename();
}

void SnapshotsPanel::SnapshotList::NameField::focusLost (FocusChangeType cause)
{
    // Only a direct focus change onto the top-level window while the field is on screen is
    // overridden; every other loss goes to the base class, whose listeners end the rename through
    // textEditorFocusLost.
    if (cause == focusChangedDirectly && isShowing() && getCurrentlyFocusedComponent() == getTopLevelComponent())
    {
        grabKeyboardFocus(); // the window has just become active: the field keeps typing
        return;
    }
    juce::TextEditor::focusLost (cause);
}

void SnapshotsPanel::SnapshotList::textEditorFocusLost (juce::TextEditor&)
{
    // Clicking away commits nothing: the typed name is dropped unless Return was pressed.
    endRename();
}

void SnapshotsPanel::SnapshotList::resized()
{
    // The viewport is inset 1 px inside the outline that paintOverChildren draws.
    viewport.setBounds (1, 1, juce::jmax (0, getWidth() - 2), juce::jmax (0, getHeight() - 2));

    const int numRows = (int) rows.size();
    int contentWidth = viewport.getWidth();
    // The scroll bar's width is taken from the rows only when they overflow; 10 rows need 330 px,
    // so in a 300 px viewport they lose the bar's thickness and in a 400 px one they get the full
    // width.
    if (numRows * rowPitch > viewport.getHeight())
        contentWidth = juce::jmax (0, contentWidth - viewport.getScrollBarThickness());

    // At least 60 px high so the empty-list label at y 24 always has room.
    content.setSize (contentWidth, juce::jmax (60, numRows * rowPitch));
    for (int i = 0; i < numRows; ++i)
        rows[(size_t) i]->setBounds (0, rowPitch * i, contentWidth, rowHeight);
    emptyLabel.setBounds (0, 24, contentWidth, 20);

    if (editingIndex >= 0 && editingIndex < numRows)
    {
        const auto& row = *rows[(size_t) editingIndex];
        // The field covers the renamed row's name area, from x 42 to the row's nameRight but never
        // narrower than 40 px, 6 px below the row's top.
        nameEditor.setBounds (42, row.getY() + 6, juce::jmax (40, row.getNameRight() - 42), 20);
    }
}

void SnapshotsPanel::SnapshotList::paint (juce::Graphics& g)
{
    g.setColour (colours::panel);
    g.fillRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, getWidth() - 1), (float) juce::jmax (0, getHeight() - 1), 4.0f);
}

void SnapshotsPanel::SnapshotList::paintOverChildren (juce::Graphics& g)
{
    // Drawn over the children so rows scrolled to the edge never cover the outline.
    g.setColour (colours::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, getWidth() - 1), (float) juce::jmax (0, getHeight() - 1), 4.0f, 1.0f);
}

//==============================================================================
SnapshotsPanel::InsertRow::InsertRow (int slotNumber)
    : label ("Insert " + juce::String (slotNumber), font (10, 0), colours::text, juce::Justification::centredLeft),
      recallSafeButton ("Recall-Safe", 11.0f),
      savePresetButton (utf8 ("Save\xe2\x80\xa6"), 11.0f),
      copyPresetButton (utf8 ("Copy\xe2\x80\xa6"), 11.0f)
{
}

//==============================================================================
SnapshotsPanel::SnapshotsPanel (Engine& e, ControlCenter& cc, std::function<void()> done)
    : engine (e), controlCenter (cc), onDone (std::move (done)),
      title ("Snapshots", font (20, 2), colours::text, juce::Justification::centredLeft),
      storeButton ("Store", 12.0f), newButton ("New", 12.0f), recallButton ("Recall", 12.0f),
      midiLearnButton ("MIDI", 12.0f), oscLearnButton ("OSC", 12.0f),
      divider (true),
      undoButton ("Undo", icons::undo, 1), copyButton ("Copy", icons::copy, 1),
      insertButton ("Insert", icons::insert, 1), deleteButton ("Delete", icons::bin, 1),
      midiWaitingText (utf8 ("Waiting for a MIDI note\xe2\x80\xa6 (send one from your controller)"), font (10, 0),
                       colours::yellow, juce::Justification::centredLeft),
      oscWaitingText (utf8 ("Waiting for an OSC message\xe2\x80\xa6 (fire the cue once, e.g. from QLab)"), font (10, 0),
                      colours::yellow, juce::Justification::centredLeft),
      presetsPanel (colours::panel, 4.0f, true),
      presetsTitle ("PLUGIN PRESETS (ALL CHANNELS)", font (10, 2), colours::secondaryText, juce::Justification::centredLeft),
      recallSafeNote ("Recall-Safe: this insert's plugin won't change when you recall a different snapshot.", font (9, 0),
                      colours::secondaryText, juce::Justification::centredLeft),
      doneButton ("Done", 12.0f)
{
    setOpaque (true);
    // Wants keyboard focus so keyPressed can treat Return as Done.
    setWantsKeyboardFocus (true);

    addAndMakeVisible (title);
    addAndMakeVisible (stepper);
    for (auto* b : { &storeButton, &newButton, &recallButton, &midiLearnButton, &oscLearnButton })
        addAndMakeVisible (b);
    addAndMakeVisible (divider);
    for (auto* b : { &undoButton, &copyButton, &insertButton, &deleteButton })
        addAndMakeVisible (b);
    addChildComponent (midiWaitingText);
    addChildComponent (oscWaitingText);

    list = std::make_unique<SnapshotList> (engine);
    addAndMakeVisible (*list);

    addAndMakeVisible (presetsPanel);
    presetsPanel.addAndMakeVisible (presetsTitle);
    // Each insert row's four controls become children of the presets panel, not of the row, which
    // only holds them as members; layoutPresetsPanel positions them.
    for (int i = 0; i < numInsertRows; ++i)
    {
        auto row = std::make_unique<InsertRow> (i + 1);
        presetsPanel.addAndMakeVisible (row->label);
        presetsPanel.addAndMakeVisible (row->recallSafeButton);
        presetsPanel.addAndMakeVisible (row->savePresetButton);
        presetsPanel.addAndMakeVisible (row->copyPresetButton);
        insertRows[(size_t) i] = std::move (row);
    }
    presetsPanel.addAndMakeVisible (recallSafeNote);
    addAndMakeVisible (doneButton);

    stepper.previousButton.onClick = [this] { engine.selectPreviousSnapshot(); };
    stepper.nextButton.onClick = [this] { engine.selectNextSnapshot(); };
    storeButton.onClick = [this] { storeClicked(); };
    newButton.onClick = [this] { newClicked(); };
    recallButton.onClick = [this]
    {
        if (hasValidCurrentSnapshot())
        {
            // Recall reads a copy of the current snapshot, and only after the index has been
            // checked as valid.
            const auto snapshot = engine.getSnapshots()[(size_t) *engine.getCurrentSnapshotIndex()];
            engine.applySnapshot (snapshot);
        }
    };
    midiLearnButton.onClick = [this] { midiLearnClicked(); };
    oscLearnButton.onClick = [this] { oscLearnClicked(); };
    undoButton.onClick = [this] { engine.undoSnapshotEdit(); };
    copyButton.onClick = [this] { engine.duplicateCurrentSnapshot(); };
    insertButton.onClick = [this] { engine.insertSnapshot(); };
    deleteButton.onClick = [this] { engine.deleteCurrentSnapshot(); }; // Undo brings it back
    doneButton.onClick = [this]
    {
        if (onDone)
            onDone();
    };

    for (int i = 0; i < numInsertRows; ++i)
    {
        auto& row = *insertRows[(size_t) i];
        const int slot = i;
        // Rows past the engine's slot count do nothing when clicked; refresh() guards their lit
        // state the same way.
        row.recallSafeButton.onClick = [this, slot]
        {
            if (slot < Engine::numPluginSlots)
                engine.setPluginSlotRecallSafe (slot, ! engine.isPluginSlotRecallSafe (slot));
        };
        // The preset handlers take 1-based insert numbers and convert back with n - 1 for the
        // engine.
        row.savePresetButton.onClick = [this, slot] { savePresetClicked (slot + 1); };
        row.copyPresetButton.onClick = [this, slot] { copyPresetClicked (slot + 1); };
    }

    // A row's clear button passes its row index, which is the snapshot's index in the engine's
    // list.
    list->onClearOSCTrigger = [this] (int index) { controlCenter.clearSnapshotOSCTrigger (index); };

    engine.addChangeListener (this);
    controlCenter.addChangeListener (this);

    // setSize lays everything out; refresh then fills in texts and states, and the list's rows.
    setSize (440, 730);
    refresh();
}

SnapshotsPanel::~SnapshotsPanel()
{
    engine.removeChangeListener (this);
    controlCenter.removeChangeListener (this);
}

void SnapshotsPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

bool SnapshotsPanel::hasValidCurrentSnapshot() const
{
    const auto current = engine.getCurrentSnapshotIndex();
    // The same validity test as the list's getValidCurrentIndex.
    return current.has_value() && *current >= 0 && *current < (int) engine.getSnapshots().size();
}

void SnapshotsPanel::storeClicked()
{
    // Overwrites the current snapshot's mix and keeps its id, name and triggers; without
    // one it stores a new snapshot.
    engine.updateCurrentSnapshot();
}

void SnapshotsPanel::newClicked()
{
    // The callback checks a SafePointer, so it does nothing if the panel has been deleted by the
    // time it runs.
    juce::Component::SafePointer<SnapshotsPanel> weak (this);
    promptForText ("New Snapshot", "Captures the current mix into a new snapshot with this name.", "Snapshot name",
                   engine.defaultSnapshotName(), "Create",
                   [weak] (const juce::String& text)
                   {
                       if (weak == nullptr)
                           return;
                       // A blank or all-space name calls the overload without a name; any other
                       // name is stored trimmed.
                       const auto name = text.trim();
                       if (name.isEmpty())
                           weak->engine.storeSnapshot();
                       else
                           weak->engine.storeSnapshot (name);
                   },
                   this);
}

void SnapshotsPanel::midiLearnClicked()
{
    // One button both starts and cancels a MIDI learn, depending on whether a snapshot learn is
    // pending; starting passes no index.
    if (controlCenter.getSnapshotLearnIndex().has_value())
        controlCenter.cancelSnapshotMidiLearn();
    else
        controlCenter.beginSnapshotMidiLearn();
}

void SnapshotsPanel::oscLearnClicked()
{
    // An OSC learn starts only for a valid current snapshot, whose index it takes; cancelling
    // works whatever the current snapshot is.
    if (controlCenter.getSnapshotOSCLearnIndex().has_value())
        controlCenter.cancelSnapshotOSCLearn();
    else if (hasValidCurrentSnapshot())
        controlCenter.beginSnapshotOSCLearn (*engine.getCurrentSnapshotIndex());
}

void SnapshotsPanel::savePresetClicked (int n)
{
    juce::Component::SafePointer<SnapshotsPanel> weak (this);
    const auto number = juce::String (n);
    promptForText ("Save Insert " + number + " (All Channels)",
                   "Saves the current settings of whatever plugin is loaded into Insert " + number
                       + " on every channel, so you can recall all of them at once later.",
                   "Preset name", "Insert " + number, "Save",
                   [weak, n] (const juce::String& text)
                   {
                       const auto name = text.trim();
                       // An empty name saves nothing; otherwise the preset is saved under that
                       // name for the same insert on every channel, n - 1 being the engine's
                       // 0-based slot.
                       if (weak == nullptr || name.isEmpty())
                           return;
                       for (int c = 0; c < weak->engine.getNumChannels(); ++c)
                           weak->engine.saveSlotPreset (c, n - 1, name);
                   },
                   this);
}

void SnapshotsPanel::copyPresetClicked (int n)
{
    // k sets the title's count and plural: 1 gives "Copy Insert 2 to 1 Channel?", 3 gives "Copy
    // Insert 2 to 3 Channels?".
    const int k = engine.countMatchingInsertsOnOtherChannels (n - 1);
    const auto number = juce::String (n);
    juce::Component::SafePointer<SnapshotsPanel> weak (this);
    confirmDestructive ("Copy Insert " + number + " to " + juce::String (k) + " Channel" + (k == 1 ? "" : "s") + "?",
                        "Updates Insert " + number
                            + " on every OTHER active channel that ALREADY has the same plugin loaded there, to match "
                              "Channel 1's exact current settings. Channels with a different plugin (or nothing) in that "
                              "slot are left untouched. This can't be undone.",
                        "Copy",
                        [weak, n]
                        {
                            if (weak != nullptr)
                                weak->engine.copyChannel1InsertToMatchingChannels (n - 1);
                        },
                        this);
}

void SnapshotsPanel::refresh()
{
    const bool valid = hasValidCurrentSnapshot();
    const int count = (int) engine.getSnapshots().size();

    // The position is the 1-based index over the count, so current index 2 of 5 shows "3 / 5";
    // with no valid current snapshot a fixed placeholder is shown.
    stepper.positionText.setText (valid ? juce::String (*engine.getCurrentSnapshotIndex() + 1) + " / " + juce::String (count)
                                        : utf8 ("\xe2\x80\x94"));

    recallButton.setEnabled (valid);
    copyButton.setEnabled (valid);
    deleteButton.setEnabled (valid);
    storeButton.setEnabled (true);
    newButton.setEnabled (true);
    insertButton.setEnabled (true);
    undoButton.setEnabled (true);

    const bool midiLearning = controlCenter.getSnapshotLearnIndex().has_value();
    const bool oscLearning = controlCenter.getSnapshotOSCLearnIndex().has_value();
    midiLearnButton.setLit (midiLearning);
    // Learn buttons stay enabled while learning even when the current snapshot is not valid, so a
    // pending learn can always be cancelled.
    midiLearnButton.setEnabled (valid || midiLearning);
    oscLearnButton.setLit (oscLearning);
    oscLearnButton.setEnabled (valid || oscLearning);

    // Computed before the prompts change visibility, because resized() lays out only visible
    // prompts and must run when either one appears or goes.
    const bool waitingChanged = midiWaitingText.isVisible() != midiLearning || oscWaitingText.isVisible() != oscLearning;
    midiWaitingText.setVisible (midiLearning);
    oscWaitingText.setVisible (oscLearning);

    list->refresh();

    // Rows with no matching engine slot are never lit.
    for (int i = 0; i < numInsertRows; ++i)
        insertRows[(size_t) i]->recallSafeButton.setLit (i < Engine::numPluginSlots && engine.isPluginSlotRecallSafe (i));

    if (waitingChanged)
        resized();
}

bool SnapshotsPanel::keyPressed (const juce::KeyPress& key)
{
    // A plain Return reaching the panel acts like Done.
    if (isPlainReturn (key))
    {
        if (onDone)
            onDone();
        return true;
    }
    return false;
}

void SnapshotsPanel::resized()
{
    // A 24 px margin all round; a and b are the inner width and height.
    const int a = juce::jmax (0, getWidth() - 48);
    const int b = juce::jmax (0, getHeight() - 48);
    auto area = juce::Rectangle<int> (24, 24, a, b);

    // Header: title at the left, stepper at the right.
    auto header = area.removeFromTop (juce::jmin (b, 26));
    stepper.setBounds (header.removeFromRight (juce::jmin (a, 100)));
    title.setBounds (header);

    // Store, New, Recall | MIDI, OSC.
    area.removeFromTop (18);
    auto buttons = area.removeFromTop (juce::jmin (area.getHeight(), 35));
    // 195 is the fixed widths (two 72 px learn buttons and the 1 px divider, 145) plus five 10 px
    // gaps, so three equal buttons fill the rest; at the panel's 440 px width a is 392 and each is
    // 65 px, rounding down.
    const int u = juce::jmax (0, (a - 195) / 3);
    auto take = [&buttons] (int width)
    {
        auto r = buttons.removeFromLeft (width);
        buttons.removeFromLeft (10);
        return r;
    };
    storeButton.setBounds (take (u));
    newButton.setBounds (take (u));
    recallButton.setBounds (take (u));
    const auto dividerCell = take (1);
    // The divider is at most 22 px tall, centred in its 1 px column.
    divider.setBounds (dividerCell.withSizeKeepingCentre (dividerCell.getWidth(), juce::jmin (22, dividerCell.getHeight())));
    midiLearnButton.setBounds (take (72));
    oscLearnButton.setBounds (take (72));

    // Undo, Copy, Insert, Delete at their ideal widths.
    area.removeFromTop (8);
    auto edits = area.removeFromTop (juce::jmin (area.getHeight(), 24));
    for (auto* button : { &undoButton, &copyButton, &insertButton, &deleteButton })
    {
        // Edit buttons take their ideal widths from the left, 6 px apart.
        button->setBounds (edits.removeFromLeft (button->getIdealWidth()));
        edits.removeFromLeft (6);
    }

    area.removeFromTop (18);

    // From the bottom: Done, the presets panel.
    auto doneRow = area.removeFromBottom (juce::jmin (area.getHeight(), 35));
    doneButton.setBounds (doneRow.removeFromRight (juce::jmin (doneRow.getWidth(), 90)));
    area.removeFromBottom (juce::jmin (area.getHeight(), 18));
    presetsPanel.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 232)));
    area.removeFromBottom (juce::jmin (area.getHeight(), 18));

    // The waiting prompts above the list.
    for (auto* waiting : { &midiWaitingText, &oscWaitingText })
    {
        // Only visible prompts take space, which is why refresh() lays out again when their
        // visibility changes.
        if (! waiting->isVisible())
            continue;
        waiting->setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 14)));
        area.removeFromTop (juce::jmin (area.getHeight(), 18));
    }

    list->setBounds (area);
    // Run after the presets panel has its new bounds, since the rows are placed inside them.
    layoutPresetsPanel();
}

void SnapshotsPanel::layoutPresetsPanel()
{
    // A 10 px inset; within the 232 px height set in resized() the title, note and gaps leave room
    // for exactly five 30 px rows, and the jmin clamps squeeze any further rows to zero height.
    const int L = juce::jmax (0, presetsPanel.getWidth() - 20);
    const int M = juce::jmax (0, presetsPanel.getHeight() - 20);
    auto area = juce::Rectangle<int> (10, 10, L, M);

    presetsTitle.setBounds (area.removeFromTop (juce::jmin (M, 14)));
    area.removeFromTop (juce::jmin (area.getHeight(), 6));

    for (int i = 0; i < numInsertRows; ++i)
    {
        if (i > 0)
            area.removeFromTop (juce::jmin (area.getHeight(), 6));
        auto rowArea = area.removeFromTop (juce::jmin (area.getHeight(), 30));
        auto& row = *insertRows[(size_t) i];
        auto column = [&rowArea] (int width, bool gapAfter)
        {
            auto r = rowArea.removeFromLeft (juce::jmin (rowArea.getWidth(), width));
            if (gapAfter)
                rowArea.removeFromLeft (juce::jmin (rowArea.getWidth(), 6));
            return r;
        };
        // Columns are 50, 92, 76 and 76 px with 6 px gaps, 312 px in all; each is clamped to what
        // is left, so a narrow panel shrinks the right-most first.
        row.label.setBounds (column (juce::jmin (L, 50), true));
        row.recallSafeButton.setBounds (column (92, true));
        row.savePresetButton.setBounds (column (76, true));
        row.copyPresetButton.setBounds (column (76, false));
    }

    area.removeFromTop (juce::jmin (area.getHeight(), 6));
    recallSafeNote.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 12)));
}

void SnapshotsPanel::paint (juce::Graphics& g)
{
    // Fills the whole area, as setOpaque(true) in the constructor requires.
    g.fillAll (colours::background);
}
} // namespace talvor::ui
