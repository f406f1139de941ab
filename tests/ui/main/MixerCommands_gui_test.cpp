// The mixer view's file commands as a user meets them after choosing a file: the saved
// files (read back by Python's strict JSON reader), the question before a forced extension
// replaces a file, the errors in their boxes and in the banner, and where the choosers
// start.

#include "ui/main/MainTestSupport.h"

#include "session/PythonJsonCheck.h"
#include "session/SessionFiles.h"

using namespace talvor;
using namespace talvor::test;

namespace
{
// Every file these tests write or read is placed under the folder this returns.
juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// The fixture adds nothing to MainTest; it only gives these tests their own suite name.
class MixerCommandsTest : public MainTest
{
};

// Searches depth first, testing each child before that child's own children, and returns the first
// match in child order. The root itself is never tested, and nullptr comes back when no descendant
// has type T.
template <typename T>
T* findChild (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* t = dynamic_cast<T*> (child))
            return t;
        if (auto* t = findChild<T> (*child))
            return t;
    }
    return nullptr;
}
} // namespace

TEST_F (MixerCommandsTest, SaveForcesTheExtensionAndAsksBeforeReplacingAnotherFile)
{
    MixerRig rig (4);
    auto& view = *rig.view;
    const auto folder = home().getChildFile ("shows");
    ASSERT_TRUE (folder.createDirectory());

    // "show", "show.json" and "show.talvor" all write show.talvor.
    rig.engine.setChannelName (0, "Pastor");
    // "show" has no extension, so the forced ".talvor" makes show.talvor. No such file existed
    // yet, so no question is asked.
    view.saveSessionTo (folder.getChildFile ("show"));
    const auto show = folder.getChildFile ("show.talvor");
    ASSERT_TRUE (show.existsAsFile());
    EXPECT_EQ (pythonCanonicalJson (show).exitCode, 0);
    // A successful save records its folder, and the choosers later start there.
    EXPECT_EQ (view.getLastDirectory(), folder.getFullPathName());
    EXPECT_EQ (ui::getNumOpenSheets(), 0); // nothing to ask: the file was new

    // The forced name names an existing file: asked, and Cancel keeps it.
    rig.engine.setChannelName (0, "Choir");
    // "show.json" is rewritten to show.talvor, which now exists. The dialog only approved the name
    // "show.json", so the view must ask before replacing the other file.
    view.saveSessionTo (folder.getChildFile ("show.json"));
    auto* alert = findAlert ("Replace show.talvor?");
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alertButtonTexts (*alert), juce::StringArray ({ "Replace", "Cancel" }));
    ASSERT_TRUE (clickAlertButton ("Replace show.talvor?", "Cancel"));
    SessionState saved;
    // The file still holds "Pastor", which proves Cancel wrote nothing.
    ASSERT_EQ (readSessionFile (show, saved), "");
    EXPECT_EQ (saved.channels[0].name, "Pastor");
    // The name as typed is never created, whichever button is pressed.
    EXPECT_FALSE (folder.getChildFile ("show.json").exists());

    view.saveSessionTo (folder.getChildFile ("show.json"));
    ASSERT_TRUE (clickAlertButton ("Replace show.talvor?", "Replace"));
    ASSERT_EQ (readSessionFile (show, saved), "");
    EXPECT_EQ (saved.channels[0].name, "Choir");

    // The name as chosen (the dialog already asked): written without another question.
    rig.engine.setChannelName (0, "Band");
    // Here the exact existing file is passed, as a chooser would after its own overwrite question,
    // so no second sheet opens.
    view.saveSessionTo (show);
    EXPECT_EQ (ui::getNumOpenSheets(), 0);
    ASSERT_EQ (readSessionFile (show, saved), "");
    EXPECT_EQ (saved.channels[0].name, "Band");
    // Only show.talvor is in the folder, so the saves left nothing beside it.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1); // no temporary file left

    // Templates follow the same rule with their own extension.
    view.saveMIDITemplateTo (folder.getChildFile ("pedals"));
    const auto pedals = folder.getChildFile ("pedals.talvormidi");
    ASSERT_TRUE (pedals.existsAsFile());
    EXPECT_EQ (pythonCanonicalJson (pedals).exitCode, 0);
    const auto before = pedals.loadFileAsString();
    // Changing a mute trigger makes any new write differ from the text in before, so the equality
    // below shows Cancel kept the old file.
    rig.engine.setChannelMuteMidiTrigger (0, MidiTrigger { 0, 64 });
    view.saveMIDITemplateTo (folder.getChildFile ("pedals.json"));
    ASSERT_TRUE (clickAlertButton ("Replace pedals.talvormidi?", "Cancel"));
    EXPECT_EQ (pedals.loadFileAsString(), before);
}

TEST_F (MixerCommandsTest, FailedSaveReportsAndKeepsEverything)
{
    MixerRig rig (4);
    auto& view = *rig.view;
    rig.engine.setChannelName (2, "Keep me");

    // The parent folder does not exist, so writing there fails.
    const auto target = home().getChildFile ("no such folder").getChildFile ("show.talvor");
    view.saveSessionTo (target);

    // The same text must appear both in the banner and in the alert's message.
    const auto expected = "Export failed: Couldn't save to " + target.getFullPathName();
    EXPECT_EQ (view.getBannerText(), expected);
    auto* alert = findAlert ("Couldn't Save Session");
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alertMessage (*alert), expected);
    // A failed save leaves the engine's channel names as they were.
    EXPECT_EQ (rig.engine.getChannel (2)->name, "Keep me");
    ASSERT_TRUE (clickAlertButton ("Couldn't Save Session", "OK"));

    // A later good save clears the message.
    view.saveSessionTo (home().getChildFile ("fine.talvor"));
    EXPECT_FALSE (view.isBannerVisible());

    // A template that cannot be written: the error box only.
    view.saveMIDITemplateTo (target.withFileExtension (".talvormidi"));
    auto* templateAlert = findAlert ("Couldn't Save MIDI Template");
    ASSERT_NE (templateAlert, nullptr);
    EXPECT_EQ (alertMessage (*templateAlert), "Couldn't save the MIDI template to " + target.withFileExtension (".talvormidi").getFullPathName());
    EXPECT_FALSE (view.isBannerVisible());
}

TEST_F (MixerCommandsTest, OpenReportsBadFilesAndKeepsTheShow)
{
    MixerRig rig (4);
    auto& view = *rig.view;
    rig.engine.setChannelName (1, "Current");

    // Each case pairs a file to open with the text the banner must start with.
    struct Case
    {
        juce::File file;
        juce::String start;
    };
    const auto garbage = home().getChildFile ("garbage.talvor");
    garbage.replaceWithText ("{ this is not a session");
    const auto notObject = home().getChildFile ("list.json");
    notObject.replaceWithText ("[1, 2, 3]");
    // The cases are a missing file, text that is not JSON, JSON whose top value is an array, and a
    // folder. The folder is reported the same way as a missing file.
    const Case cases[] = {
        { home().getChildFile ("missing.talvor"), "File not found." },
        { garbage, "Couldn't read that settings file: " },
        { notObject, "Couldn't read that settings file: " },
        { home(), "File not found." },
    };
    for (const auto& c : cases)
    {
        view.openSessionFrom (c.file);
        EXPECT_TRUE (view.getBannerText().startsWith (c.start)) << view.getBannerText();
        auto* alert = findAlert ("Couldn't Open Session");
        ASSERT_NE (alert, nullptr) << c.file.getFileName();
        EXPECT_EQ (alertMessage (*alert), view.getBannerText());
        // Each error alert is modal. closeAllSheets removes it, so the next case's findAlert can
        // only find that case's own box.
        EXPECT_TRUE (alert->isCurrentlyModal());
        ui::closeAllSheets();
        EXPECT_EQ (rig.engine.getChannel (1)->name, "Current");
    }

    // A good file is applied and clears the banner.
    MixerRig other (4);
    other.engine.setChannelName (1, "From the file");
    ASSERT_EQ (other.engine.saveSession (home().getChildFile ("good.talvor")), "");
    view.openSessionFrom (home().getChildFile ("good.talvor"));
    EXPECT_EQ (rig.engine.getChannel (1)->name, "From the file");
    EXPECT_FALSE (view.isBannerVisible());
    EXPECT_EQ (ui::getNumOpenSheets(), 0);
}

TEST_F (MixerCommandsTest, TemplateLoadShowsItsSummaryOrItsError)
{
    MixerRig rig (4);
    auto& view = *rig.view;
    const auto file = home().getChildFile ("pedals.talvormidi");
    // The template is saved from this rig's four channels, so loading it back reports 4 channel
    // mappings in the banner.
    ASSERT_EQ (rig.control.saveMIDITemplate (file), "");

    view.loadMIDITemplateFrom (file);
    EXPECT_EQ (ui::getNumOpenSheets(), 0);
    EXPECT_EQ (view.getBannerText(), "Loaded MIDI template: 4 channel mapping(s), 0 snapshot trigger(s) matched.");

    view.dismissBanner();
    const auto bad = home().getChildFile ("bad.talvormidi");
    // This is valid JSON, but its "format" value is wrong, so the load is refused.
    bad.replaceWithText ("{\"format\":\"something else\"}");
    view.loadMIDITemplateFrom (bad);
    auto* alert = findAlert ("Couldn't Load MIDI Template");
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alertMessage (*alert), "That file isn't an TALVOR MIDI template.");
    EXPECT_FALSE (view.isBannerVisible());
    // A failed template load still records its folder as the last directory.
    EXPECT_EQ (view.getLastDirectory(), home().getFullPathName());
}

TEST_F (MixerCommandsTest, ChoosersStartWhereTheLastFileWas)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    {
        // No Documents folder: no start folder.
        MixerRig rig (2);
        // The first rig is built before Documents may exist, and the check runs only on machines
        // where it is missing.
        if (! documents.isDirectory())
        {
            EXPECT_EQ (rig.view->getChooserStartFolder(), juce::File());
        }
    }
    ASSERT_TRUE (documents.createDirectory());
    MixerRig rig (2);
    auto& view = *rig.view;
    // With no file used yet, the choosers start in Documents.
    EXPECT_EQ (view.getChooserStartFolder(), documents);

    const auto folder = home().getChildFile ("gig");
    ASSERT_TRUE (folder.createDirectory());
    // The file does not exist, yet its folder is still remembered.
    view.openSessionFrom (folder.getChildFile ("gone.talvor")); // even a failed open remembers the folder
    ui::closeAllSheets();
    EXPECT_EQ (view.getChooserStartFolder(), folder);

    // The choosers open there, with the names the commands propose.
    view.saveSession();
    // The chooser window is looked up only after pump (100) has run.
    pump (100);
    auto* save = findWindow<juce::FileChooserDialogBox> ("Save");
    ASSERT_NE (save, nullptr);
    auto* browser = findChild<juce::FileBrowserComponent> (*save);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), folder);
    // The save chooser proposes the default session name inside the remembered folder.
    EXPECT_EQ (browser->getSelectedFile (0), folder.getChildFile ("TALVOR Settings.talvor"));

    view.loadMIDITemplate();
    pump (100);
    // Opening a second chooser closes the first one.
    EXPECT_EQ (findWindow<juce::FileChooserDialogBox> ("Save"), nullptr); // replaced
    auto* load = findWindow<juce::FileChooserDialogBox> ("Load MIDI Template");
    ASSERT_NE (load, nullptr);
    EXPECT_EQ (findChild<juce::FileBrowserComponent> (*load)->getRoot(), folder);

    // A folder that went away: back to Documents.
    folder.deleteRecursively();
    EXPECT_EQ (view.getChooserStartFolder(), documents);
}
