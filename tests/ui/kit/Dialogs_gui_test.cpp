// Dialog helpers: prompts, confirmations and sheets, driven by their keys and buttons.

#include "ui/kit/KitTestSupport.h"

#include "ui/kit/Dialogs.h"

#include <optional>

using namespace talvor;
using talvor::test::KitTest;

namespace
{
// Walks the modal components and returns the first one that is an AlertWindow, or nullptr if there
// is none. The tests treat nullptr as "the dialog has closed".
juce::AlertWindow* openAlert()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (i)))
            return alert;
    return nullptr;
}

int numModal() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

// Delivers the key straight to the component, then pumps the message loop so that any closing or
// callback work posted by the key has run before the test checks the result.
void press (juce::Component& c, int keyCode)
{
    c.keyPressed (juce::KeyPress (keyCode));
    test::pump (60);
}

// A plain 300x200 component used as a sheet's content. Its width is later checked on screen, to
// show the sheet keeps the content's size.
struct Content : juce::Component
{
    Content() { setSize (300, 200); }
};

struct DialogTest : KitTest
{
    // Every dialog is closed and the message loop pumped before the base teardown, so a dialog
    // left open by a failed check does not carry into the next test.
    void TearDown() override
    {
        ui::closeAllSheets();
        test::pump (30);
        KitTest::TearDown();
    }
};
} // namespace

TEST_F (DialogTest, PromptPassesTheTypedTextOnReturnOnly)
{
    struct Case { const char* typed; int key; std::optional<juce::String> expected; };
    // Each case types a text and presses a key. Return passes the field's text unchanged, even
    // when it is empty or has spaces at the ends. Escape never calls the callback, so got keeps
    // its nullopt.
    const Case cases[] = {
        { "Verse 2", juce::KeyPress::returnKey, juce::String ("Verse 2") },
        { "  spaced  ", juce::KeyPress::returnKey, juce::String ("  spaced  ") }, // passed as typed
        { "", juce::KeyPress::returnKey, juce::String() },                        // empty too
        { "Chorus", juce::KeyPress::escapeKey, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        std::optional<juce::String> got;
        // The arguments are, in order: title, message, the hint shown when the field is empty, the
        // starting text, the confirm button's label, the callback taking the typed text, and a
        // null parent.
        ui::promptForText ("Rename Snapshot", "Name of the snapshot:", "Snapshot name", "Snapshot 3", "Rename",
                           [&] (const juce::String& t) { got = t; }, nullptr);
        auto* alert = openAlert();
        ASSERT_NE (alert, nullptr);
        auto* field = alert->getTextEditor ("field");
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->getText(), "Snapshot 3");
        EXPECT_EQ (field->getHighlightedText(), "Snapshot 3"); // all selected, ready to overwrite
        EXPECT_EQ (field->getTextToShowWhenEmpty(), "Snapshot name");
        EXPECT_EQ (alert->getNumButtons(), 2);

        // Passing false sets the text without sending a change notification, so only the key press
        // affects the outcome.
        field->setText (c.typed, false);
        press (*alert, c.key);
        EXPECT_EQ (got, c.expected);
        // After either key the alert is gone from the modal components.
        EXPECT_EQ (openAlert(), nullptr);
    }
}

TEST_F (DialogTest, ConfirmRunsItsActionOnTheConfirmButtonOnly)
{
    int confirmed = 0;
    ui::confirmDestructive ("Delete Snapshot", "Delete \"Verse\"? This can be undone.", "Delete", [&] { ++confirmed; }, nullptr);
    auto* alert = openAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getNumButtons(), 2);
    EXPECT_EQ (alert->getName(), "Delete Snapshot");
    // Escape dismisses the confirmation without running its action. Return presses the confirm
    // button and runs the action once.
    press (*alert, juce::KeyPress::escapeKey);
    EXPECT_EQ (confirmed, 0);

    ui::confirmDestructive ("Delete Snapshot", "Sure?", "Delete", [&] { ++confirmed; }, nullptr);
    ASSERT_NE (openAlert(), nullptr);
    press (*openAlert(), juce::KeyPress::returnKey);
    EXPECT_EQ (confirmed, 1);

    // Without an action the box still shows and closes quietly.
    ui::confirmDestructive ("Clear", "Sure?", "Clear", {}, nullptr);
    ASSERT_NE (openAlert(), nullptr);
    press (*openAlert(), juce::KeyPress::returnKey);
    EXPECT_EQ (openAlert(), nullptr);

    // An error box has a single button, and Return closes it.
    ui::showError ("Couldn't open session", "The file is not a TALVOR session.", nullptr);
    ASSERT_NE (openAlert(), nullptr);
    EXPECT_EQ (openAlert()->getNumButtons(), 1);
    press (*openAlert(), juce::KeyPress::returnKey);
    EXPECT_EQ (openAlert(), nullptr);
}

TEST_F (DialogTest, SheetIsCentredOnTheScreenOrOverItsParentWindow)
{
    auto content = std::make_unique<Content>();
    // Ownership of the content moves into the sheet, so a SafePointer is the only way to see
    // whether the sheet has deleted it.
    juce::Component::SafePointer<juce::Component> contentPtr (content.get());
    auto* sheet = ui::showSheet ("Audio / MIDI Devices", std::move (content), nullptr);
    ASSERT_NE (sheet, nullptr);
    test::pump (50);
    EXPECT_TRUE (sheet->isCurrentlyModal());
    EXPECT_EQ (sheet->getContentComponent(), contentPtr.getComponent());
    EXPECT_FALSE (sheet->isResizable());
    // With no parent, the sheet is centred within 1 pixel on the primary display's user area.
    const auto userArea = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (sheet->getScreenBounds().getCentreX(), userArea.getCentreX(), 1);
    EXPECT_NEAR (sheet->getScreenBounds().getCentreY(), userArea.getCentreY(), 1);
    EXPECT_EQ (contentPtr->getScreenBounds().getWidth(), 300);

    // Escape closes it, and the window takes its content with it.
    juce::Component::SafePointer<juce::Component> sheetPtr (sheet);
    // Escape deletes both the sheet window and the content it owns.
    press (*sheet, juce::KeyPress::escapeKey);
    EXPECT_EQ (sheetPtr.getComponent(), nullptr);
    EXPECT_EQ (contentPtr.getComponent(), nullptr);

    // Over a parent: centred on the parent's top-level window, not on the parent itself.
    juce::Component inner;
    inner.setBounds (10, 10, 50, 50);
    juce::Component outer;
    outer.setSize (800, 600);
    outer.addAndMakeVisible (inner);
    // Putting outer on the desktop makes it the top-level window that holds inner. The sheet
    // opened for inner is centred on outer's screen bounds, not on inner's 50x50 area.
    outer.addToDesktop (0);
    outer.setTopLeftPosition (100, 80);
    outer.setVisible (true);
    test::pump (50);
    auto* over = ui::showSheet ("Snapshots", std::make_unique<Content>(), &inner);
    test::pump (50);
    EXPECT_NEAR (over->getScreenBounds().getCentreX(), outer.getScreenBounds().getCentreX(), 1);
    EXPECT_NEAR (over->getScreenBounds().getCentreY(), outer.getScreenBounds().getCentreY(), 1);
    // The sheet is closed while outer is still on the desktop, and only then is outer removed.
    ui::closeAllSheets();
    outer.removeFromDesktop();
}

TEST_F (DialogTest, ContentDismissesItsOwnSheet)
{
    auto content = std::make_unique<Content>();
    auto* button = new juce::TextButton ("Choose");
    content->addAndMakeVisible (button); // deleted with the content
    juce::Component::SafePointer<juce::Component> contentPtr (content.get());
    ui::showSheet ("Plugins", std::move (content), nullptr);
    test::pump (30);

    ui::dismissSheet (nullptr); // nothing
    juce::Component loose;
    ui::dismissSheet (&loose); // not in a dialog: nothing
    test::pump (30);
    ASSERT_NE (contentPtr.getComponent(), nullptr);

    // Passing a component nested inside a sheet's content, here the button, finds that sheet and
    // closes it. After pumping, the content is deleted and no modal component is left. A null
    // pointer or a component outside any dialog is ignored.
    ui::dismissSheet (button);
    test::pump (60);
    EXPECT_EQ (contentPtr.getComponent(), nullptr);
    EXPECT_EQ (numModal(), 0);
}

TEST_F (DialogTest, CloseAllSheetsDeletesEveryDialogAtOnce)
{
    juce::Component::SafePointer<juce::Component> sheetContent;
    {
        auto content = std::make_unique<Content>();
        sheetContent = content.get();
        ui::showSheet ("Scan Settings", std::move (content), nullptr);
    }
    ui::showError ("Couldn't save", "Disk full.", nullptr);
    bool prompted = false;
    ui::promptForText ("Name", "Name:", {}, "x", "OK", [&] (const juce::String&) { prompted = true; }, nullptr);
    test::pump (30);
    // The count of open sheets includes prompts and error boxes as well as sheets, so all three
    // dialogs count.
    EXPECT_EQ (ui::getNumOpenSheets(), 3);
    EXPECT_EQ (numModal(), 3);

    ui::closeAllSheets(); // synchronous: nothing waits for the message loop
    // The sheet's content is already deleted, and the count of open sheets is zero, right after
    // the call returns. The modal manager's own count drops to zero only after the message loop is
    // pumped.
    EXPECT_EQ (sheetContent.getComponent(), nullptr);
    EXPECT_EQ (ui::getNumOpenSheets(), 0);
    test::pump (60);
    EXPECT_EQ (numModal(), 0);
    // Closing this way never calls the prompt's callback.
    EXPECT_FALSE (prompted);
}
