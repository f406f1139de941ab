#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/kit/Buttons.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Layout.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace talvor
{
class Engine;
class ControlCenter;
struct Snapshot;
} // namespace talvor

namespace talvor::ui
{
/** The snapshots page (440 x 730), shown in the "Snapshots" sheet and in the Program
    window; onDone closes whatever shows it. Lists, steps through, stores, creates,
    recalls, copies, inserts, deletes and renames the engine's snapshots, undoes snapshot
    edits and learns their MIDI and OSC triggers; its lower panel works on one insert slot
    across every channel. Re-reads everything on each change message of the engine and
    of the control centre. */
class SnapshotsPanel : public juce::Component, private juce::ChangeListener
{
public:
    /** Previous and next buttons around "i / n". */
    class Stepper : public juce::Component
    {
    public:
        Stepper();
        void resized() override;
        void paint (juce::Graphics& g) override;

        IconButton previousButton;
        IconButton nextButton;
        Text positionText;
    };

    /** The scrolling list of snapshots with inline rename. */
    class SnapshotList : public juce::Component, private juce::TextEditor::Listener
    {
    public:
        /** One snapshot: number, name, MIDI badge and OSC address with its clear button.
            A click selects it, a double-click renames it. */
        class Row : public juce::Component, public juce::SettableTooltipClient
        {
        public:
            Row (SnapshotList& list, int index);

            /** Takes a snapshot's name and triggers; lays out and repaints only on a change. */
            void update (const Snapshot& snapshot, bool isCurrent);

            int getIndex() const noexcept { return index; }
            const juce::String& getName() const noexcept { return name; }
            const juce::String& getMidiText() const noexcept { return midiText; }
            const juce::String& getOscText() const noexcept { return oscText; }
            bool isCurrentRow() const noexcept { return isCurrent; }
            int getNameRight() const noexcept { return nameRight; }
            juce::Rectangle<int> getMidiBadge() const noexcept { return midiBadge; }
            Text& getOscLabel() noexcept { return oscLabel; }
            IconButton& getClearOSCButton() noexcept { return clearOSCButton; }

            void resized() override;
            void paint (juce::Graphics& g) override;
            void mouseDown (const juce::MouseEvent& e) override;

        private:
            SnapshotList& list;
            int index;
            juce::String name, midiText, oscText;
            bool isCurrent = false;
            int nameRight = 100;
            juce::Rectangle<int> midiBadge;
            Text oscLabel;
            IconButton clearOSCButton;
        };

        explicit SnapshotList (Engine& engine);
        ~SnapshotList() override;

        /** Run by a row's OSC clear button with the row's index. */
        std::function<void (int)> onClearOSCTrigger;

        /** Matches the rows to the engine's snapshots and lays the list out. */
        void refresh();
        /** Starts the inline rename of a row (as a double-click does). */
        void beginRename (int index);
        /** The engine's current index when it names a snapshot, else -1. */
        int getValidCurrentIndex() const;

        int getNumRows() const noexcept { return (int) rows.size(); }
        Row& getRow (int index) { return *rows[(size_t) index]; }
        juce::Label& getEmptyLabel() noexcept { return emptyLabel; }
        juce::TextEditor& getNameEditor() noexcept { return nameEditor; }
        juce::Viewport& getViewport() noexcept { return viewport; }
        int getEditingIndex() const noexcept { return editingIndex; }

        void resized() override;
        void paint (juce::Graphics& g) override;
        void paintOverChildren (juce::Graphics& g) override;

    private:
        /** The inline rename field. It keeps the keyboard focus when its own window takes it
            on becoming the active window: the window system's word that the window has the
            focus can come after the field took it, and the framework then hands the focus to
            the window itself. Any other focus change ends the rename as before. */
        struct NameField : juce::TextEditor
        {
            void focusLost (FocusChangeType cause) override;
        };

        friend class Row;
        void rowClicked (int index);
        void endRename();

        void textEditorReturnKeyPressed (juce::TextEditor&) override;
        void textEditorEscapeKeyPressed (juce::TextEditor&) override;
        void textEditorFocusLost (juce::TextEditor&) override;

        Engine& engine;
        juce::Viewport viewport;
        juce::Component content;
        std::vector<std::unique_ptr<Row>> rows;
        juce::Label emptyLabel;
        NameField nameEditor;
        int editingIndex = -1;
        juce::Uuid editingId; // the snapshot being renamed
    };

    /** One insert slot number of the presets panel. */
    struct InsertRow
    {
        explicit InsertRow (int slotNumber);

        Text label;
        ConsoleButton recallSafeButton;
        ConsoleButton savePresetButton;
        ConsoleButton copyPresetButton;
    };

    SnapshotsPanel (Engine& engine, ControlCenter& controlCenter, std::function<void()> onDone);
    ~SnapshotsPanel() override;

    /** Re-reads the engine and the control centre. */
    void refresh();

    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

    Text& getTitle() noexcept { return title; }
    Stepper& getStepper() noexcept { return stepper; }
    ConsoleButton& getStoreButton() noexcept { return storeButton; }
    ConsoleButton& getNewButton() noexcept { return newButton; }
    ConsoleButton& getRecallButton() noexcept { return recallButton; }
    ConsoleButton& getMidiLearnButton() noexcept { return midiLearnButton; }
    ConsoleButton& getOscLearnButton() noexcept { return oscLearnButton; }
    Divider& getDivider() noexcept { return divider; }
    IconTextButton& getUndoButton() noexcept { return undoButton; }
    IconTextButton& getCopyButton() noexcept { return copyButton; }
    IconTextButton& getInsertButton() noexcept { return insertButton; }
    IconTextButton& getDeleteButton() noexcept { return deleteButton; }
    Text& getMidiWaitingText() noexcept { return midiWaitingText; }
    Text& getOscWaitingText() noexcept { return oscWaitingText; }
    SnapshotList& getList() noexcept { return *list; }
    Panel& getPresetsPanel() noexcept { return presetsPanel; }
    Text& getPresetsTitle() noexcept { return presetsTitle; }
    InsertRow& getInsertRow (int slotIndex) noexcept { return *insertRows[(size_t) slotIndex]; }
    Text& getRecallSafeNote() noexcept { return recallSafeNote; }
    ConsoleButton& getDoneButton() noexcept { return doneButton; }

    static constexpr int numInsertRows = 5;

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    bool hasValidCurrentSnapshot() const;
    void storeClicked();
    void newClicked();
    void midiLearnClicked();
    void oscLearnClicked();
    void savePresetClicked (int slotNumber);
    void copyPresetClicked (int slotNumber);
    void layoutPresetsPanel();

    Engine& engine;
    ControlCenter& controlCenter;
    std::function<void()> onDone;

    Text title;
    Stepper stepper;
    ConsoleButton storeButton, newButton, recallButton, midiLearnButton, oscLearnButton;
    Divider divider;
    IconTextButton undoButton, copyButton, insertButton, deleteButton;
    Text midiWaitingText, oscWaitingText;
    std::unique_ptr<SnapshotList> list;
    Panel presetsPanel;
    Text presetsTitle;
    std::array<std::unique_ptr<InsertRow>, numInsertRows> insertRows;
    Text recallSafeNote;
    ConsoleButton doneButton;

    /** Return acts as Done also while the window showing the panel holds the focus (as it
        does when the sheet or the Program window has just opened). */
    WindowKeyHandler windowKeys { *this, [this] (const juce::KeyPress& key) { return keyPressed (key); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SnapshotsPanel)
};
} // namespace talvor::ui
