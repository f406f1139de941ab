// The mixer view's session, template and channel-count commands: they ask before
// destroying anything, choose files with the system's dialog, hand the work to the engine,
// the session code, the control centre and the application, and report failures in an
// error box (and, for sessions, in the banner).

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "session/SessionFiles.h"
#include "ui/kit/Dialogs.h"
#include "ui/main/AppCommands.h"
#include "ui/main/MixerView.h"

namespace talvor::ui
{
// The lambda holds the app pointer and the member pointer, not this, so the call stays valid after
// this view has been destroyed.
void MixerView::postToApp (void (AppCommands::*command)())
{
    // The command destroys the engine and this view: it runs from the message loop, after
    // the dialog's callback has returned.
    auto* commands = &app;
    juce::MessageManager::callAsync ([commands, command] { (commands->*command)(); });
}

void MixerView::requestNewSession()
{
    // The SafePointer lets the confirm callback see that the view was deleted while the dialog was
    // open, and then do nothing.
    juce::Component::SafePointer<MixerView> safe (this);
    confirmDestructive ("Start a new session?",
                        "This discards the current session's routing, names, and settings (nothing is saved "
                        "automatically) and asks how many channels the new session should have. Save/export first if "
                        "you want to keep a copy.",
                        "New Session",
                        [safe]
                        {
                            // Only queues the command; the new session is made later, from the
                            // message loop.
                            if (safe != nullptr)
                                safe->postToApp (&AppCommands::newSession);
                        },
                        this);
}

void MixerView::requestChangeChannelCount()
{
    juce::Component::SafePointer<MixerView> safe (this);
    confirmDestructive ("Change channel count?",
                        "Picking a LARGER size keeps this session's existing channels as they are and just adds the new "
                        "ones. Picking a SMALLER size starts fresh -- save/export first if you want to keep a copy of "
                        "this session's routing and settings.",
                        "Change Channel Count",
                        [safe]
                        {
                            // Same deferral as a new session: the channel-count command also runs
                            // only after the callback has returned.
                            if (safe != nullptr)
                                safe->postToApp (&AppCommands::changeChannelCount);
                        },
                        this);
}

void MixerView::confirmClearOutputs()
{
    juce::Component::SafePointer<MixerView> safe (this);
    confirmDestructive ("Clear every channel's output?",
                        "This silences every channel immediately by setting its output to None -- inputs and every "
                        "other setting are untouched, but you'll need to re-patch outputs (e.g. \"1:1\", or manually) "
                        "to hear anything again.",
                        "Clear Outputs",
                        [safe]
                        {
                            // Clearing outputs leaves the view alive, so the engine is called
                            // straight from the callback.
                            if (safe != nullptr)
                                safe->engine.clearAllOutputs();
                        },
                        this);
}

//==============================================================================
juce::File MixerView::getChooserStartFolder() const
{
    // The last folder is used only as an absolute path to an existing directory; otherwise the
    // user's Documents folder, and failing that a default-constructed File.
    if (lastDirectory.isNotEmpty() && juce::File::isAbsolutePath (lastDirectory) && juce::File (lastDirectory).isDirectory())
        return juce::File (lastDirectory);
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    return documents.isDirectory() ? documents : juce::File();
}

void MixerView::launchChooser (const juce::String& title, const juce::File& initial, const juce::String& patterns,
                               bool save, void (MixerView::*completion) (const juce::File&))
{
    int flags = juce::FileBrowserComponent::canSelectFiles;
    // Save dialogs add the overwrite warning; open dialogs only pick existing files.
    flags |= save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                  : juce::FileBrowserComponent::openMode;

    juce::Component::SafePointer<MixerView> safe (this);
    fileChooser.reset(); // a new dialog replaces one still open
    // completion is a MixerView member; it runs only while the view still exists and a path was
    // chosen, so an empty path does nothing.
    fileChooser = launchFileDialog (title, initial, patterns, flags, nullptr, [safe, completion] (const juce::File& chosen)
    {
        if (safe == nullptr || chosen.getFullPathName().isEmpty())
            return;
        (safe.getComponent()->*completion) (chosen);
    });
}

void MixerView::saveSession()
{
    const auto folder = getChooserStartFolder();
    // With no usable folder the dialog gets no suggested file; otherwise it gets a default name
    // inside that folder.
    launchChooser ("Save", folder == juce::File() ? juce::File() : folder.getChildFile ("TALVOR Settings.talvor"),
                   "*.talvor", true, &MixerView::saveSessionTo);
}

void MixerView::openSession()
{
    // Opening also accepts .json files; readSessionFile decides whether the contents can be read.
    launchChooser ("Open", getChooserStartFolder(), "*.talvor;*.json", false, &MixerView::openSessionFrom);
}

void MixerView::saveMIDITemplate()
{
    const auto folder = getChooserStartFolder();
    launchChooser ("Save MIDI Template", folder == juce::File() ? juce::File() : folder.getChildFile ("TALVOR MIDI.talvormidi"),
                   "*.talvormidi", true, &MixerView::saveMIDITemplateTo);
}

void MixerView::loadMIDITemplate()
{
    launchChooser ("Load MIDI Template", getChooserStartFolder(), "*.talvormidi", false, &MixerView::loadMIDITemplateFrom);
}

//==============================================================================
void MixerView::saveWithExtension (const juce::File& chosen, const juce::String& extension,
                                   std::function<void (const juce::File&)> save)
{
    // Example: "show" becomes "show.talvor", while "show.talvor" is kept as it is. lastDirectory
    // is stored before saving, so it is kept even if the save is declined or fails.
    const auto target = chosen.hasFileExtension (extension) ? chosen : chosen.withFileExtension (extension);
    lastDirectory = target.getParentDirectory().getFullPathName();

    // The dialog warned only about the name as typed: ask again before replacing the file
    // that the forced extension names.
    if (target != chosen && target.exists())
    {
        juce::Component::SafePointer<MixerView> safe (this);
        confirmDestructive ("Replace " + target.getFileName() + "?",
                            "A file named \"" + target.getFileName() + "\" already exists in \""
                                + target.getParentDirectory().getFullPathName() + "\". Replacing it overwrites it.",
                            "Replace",
                            [safe, target, save]
                            {
                                // save and target are captured by value, since this function has
                                // returned by the time the confirmation runs.
                                if (safe != nullptr)
                                    save (target);
                            },
                            this);
        return;
    }
    // The name is unchanged, or the forced name is new: the save happens at once.
    save (target);
}

void MixerView::saveSessionTo (const juce::File& file)
{
    saveWithExtension (file, ".talvor", [this] (const juce::File& target)
    {
        // The engine reports failure as a non-empty error text.
        const auto error = engine.saveSession (target);
        if (error.isNotEmpty())
        {
            // The text stays in viewMessage so the banner shows it after refreshBanner; a
            // successful save clears any older message.
            viewMessage = "Export failed: " + error;
            showError ("Couldn't Save Session", viewMessage, this);
        }
        else
        {
            viewMessage.clear();
        }
        refreshBanner();
    });
}

void MixerView::openSessionFrom (const juce::File& file)
{
    // The folder is remembered even if the file then fails to read.
    lastDirectory = file.getParentDirectory().getFullPathName();

    SessionState session;
    // The file is read into a local state first, so a failed read leaves the engine's session
    // untouched.
    const auto error = readSessionFile (file, session);
    if (error.isEmpty())
    {
        engine.applySession (session);
        viewMessage.clear();
    }
    else
    {
        viewMessage = error;
        showError ("Couldn't Open Session", error, this);
    }
    // Done in both cases so the view shows either the new session or the error.
    refreshAll();
}

void MixerView::saveMIDITemplateTo (const juce::File& file)
{
    saveWithExtension (file, ".talvormidi", [this] (const juce::File& target)
    {
        // Template failures get only the error box; the banner message is left alone.
        const auto error = controlCenter.saveMIDITemplate (target);
        if (error.isNotEmpty())
            showError ("Couldn't Save MIDI Template", error, this);
    });
}

void MixerView::loadMIDITemplateFrom (const juce::File& file)
{
    lastDirectory = file.getParentDirectory().getFullPathName();
    const auto error = controlCenter.loadMIDITemplate (file);
    if (error.isNotEmpty())
        showError ("Couldn't Load MIDI Template", error, this);
    // Done even after a failure, so the view matches whatever template state the control centre
    // now holds.
    refreshAll();
}
} // namespace talvor::ui
