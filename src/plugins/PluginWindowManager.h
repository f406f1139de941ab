#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/MixerTypes.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace talvor
{
struct LoadedPlugin;

/** What the editor-window manager needs of its owner (the engine): the window policy, the
    channels' names and which channel a live plugin sits in. Message thread. */
class PluginWindowHost
{
public:
    virtual ~PluginWindowHost() = default;
    virtual PluginEditorWindowMode getPluginEditorWindowMode() const = 0;
    /** The channel's name; none when there is no such channel. */
    virtual std::optional<juce::String> getChannelName (int channel) const = 0;
    /** The channel from the plugin's slot key, or -1 when it is not in a slot. */
    virtual int getChannelOfPlugin (const LoadedPlugin* plugin) const = 0;
};

/** Where docked editors go beside an anchor window: the anchor's (possibly moved) top-left
    corner and each window's top-left corner, in the windows' order. */
struct DockPlacement
{
    juce::Point<int> anchorPosition;
    std::vector<juce::Point<int>> windowPositions;
};

/** The docking geometry: windows of the given sizes in a two-column grid (window i in column
    i mod 2, row i / 2, 14 px gaps) right of the anchor, else left of it, else with the anchor
    moved to the area's left edge, else at the left edge over the anchor; the anchor is first
    pulled fully into the area and the block kept inside it vertically. */
DockPlacement computeDockPlacement (juce::Rectangle<int> anchor, const std::vector<juce::Point<int>>& windowSizes,
                                    juce::Rectangle<int> area);

/** Owns the editor windows of the loaded insert plugins (one window per plugin at most) and
    docks the editors of the focus window's channel beside it. Message thread only. */
class PluginWindowManager
{
public:
    static constexpr int dockGap = 14;

    /** A desktop window that owns one plugin editor; its close button only hides it. */
    class EditorWindow : public juce::DocumentWindow
    {
    public:
        EditorWindow (PluginWindowManager& manager, const juce::String& title, juce::AudioProcessorEditor* editor);
        ~EditorWindow() override;

        void moved() override;
        void closeButtonPressed() override;

    private:
        PluginWindowManager& manager;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorWindow)
    };

    explicit PluginWindowManager (PluginWindowHost& host);
    ~PluginWindowManager();

    /** Opens or shows the plugin's editor window; null when the plugin has no instance or no
        editor. */
    EditorWindow* openEditorWindow (LoadedPlugin* plugin, int channel);
    /** The plugin's name; in reuse mode with a valid channel followed by " — " and the
        channel's name. */
    juce::String getWindowTitle (const LoadedPlugin* plugin, int channel) const;

    void undockWindow (LoadedPlugin* plugin);
    /** Undocks and destroys the plugin's window (the plugin is being torn down). */
    void closeWindow (LoadedPlugin* plugin);

    /** Opens the plugins' editors beside the anchor in two columns, on top, and keeps them
        there as the anchor moves. */
    void openDockedEditors (juce::Component* anchor, const std::vector<LoadedPlugin*>& plugins, int channel);
    void closeDockedWindows();
    void anchorMoved();
    void windowMoved (EditorWindow& window);
    /** Leaves one window per plugin identity: the one on the focus channel (-1 for none),
        else the first opened. */
    void closeDuplicateWindows (int talvorizeChannel);
    /** The plugin's channel from its slot key, or -1 when it is not in a slot. */
    int getChannelOf (const LoadedPlugin* plugin) const;
    void closeAllWindows();

    EditorWindow* getWindow (const LoadedPlugin* plugin) const;
    int getNumWindows() const noexcept { return (int) windows.size(); }
    int getNumDocked() const noexcept { return (int) docked.size(); }

private:
    struct Docked
    {
        LoadedPlugin* plugin = nullptr;
        juce::Point<int> offset;
    };

    void destroyWindow (LoadedPlugin* plugin);

    PluginWindowHost& host;
    /** In the order the windows were opened, so that "first" and "last" never depend on where
        the records sit in memory. */
    std::vector<std::pair<LoadedPlugin*, std::unique_ptr<EditorWindow>>> windows;
    juce::Component::SafePointer<juce::Component> anchor;
    std::vector<Docked> docked;
    bool arranging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindowManager)
};
} // namespace talvor
