/*
 * Places plugin editors in desktop windows and keeps a set of them docked beside an anchor window.
 * computeDockPlacement is pure geometry: it lays out the given window sizes in a two-column grid
 * next to a rectangle inside a screen area. PluginWindowManager keeps one EditorWindow per
 * LoadedPlugin, in opening order, and asks its PluginWindowHost for the window mode and channel
 * names. For each docked window it records an offset from the anchor. The caller reports anchor
 * moves through anchorMoved and each EditorWindow reports its own through windowMoved; the
 * arranging flag keeps moves made by the manager itself from being taken as user moves.
 */
#include "plugins/PluginWindowManager.h"

#include "platform/DesktopWindows.h"
#include "plugins/LoadedPlugin.h"

#include <algorithm>

namespace talvor
{
// Column widths and row heights come from the largest window in each, then the sides are tried in
// order. Example: sizes 400x300, 500x200 and 300x250 give 2 rows, column widths 400 and 500, and
// row heights 300 and 250, so the block is 400 + 14 + 500 = 914 wide and 300 + 14 + 250 = 564
// tall.
DockPlacement computeDockPlacement (juce::Rectangle<int> anchor, const std::vector<juce::Point<int>>& sizes,
                                    juce::Rectangle<int> area)
{
    constexpr int gap = PluginWindowManager::dockGap;
    DockPlacement result;

    // Keep the anchor on screen.
    const int ax = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - anchor.getWidth()), anchor.getX());
    const int ay = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - anchor.getHeight()), anchor.getY());
    anchor.setPosition (ax, ay);
    result.anchorPosition = anchor.getPosition();

    const int n = (int) sizes.size();
    if (n == 0)
        return result;

    // Rounds up: 3 windows need 2 rows, and the last row holds one window in column 0.
    const int rows = (n + 1) / 2;
    int columnWidth[2] = { 0, 0 };
    std::vector<int> rowHeight ((size_t) rows, 0);
    for (int i = 0; i < n; ++i)
    {
        columnWidth[i % 2] = juce::jmax (columnWidth[i % 2], sizes[(size_t) i].x);
        rowHeight[(size_t) (i / 2)] = juce::jmax (rowHeight[(size_t) (i / 2)], sizes[(size_t) i].y);
    }

    // The second column and its gap count only when a window at an odd index has width, so a
    // single window gives a block exactly its own width.
    const int blockWidth = columnWidth[0] + (columnWidth[1] > 0 ? gap + columnWidth[1] : 0);
    int blockHeight = 0;
    for (int r = 0; r < rows; ++r)
        blockHeight += rowHeight[(size_t) r] + (r > 0 ? gap : 0);

    int x = anchor.getRight() + gap;
    if (x + blockWidth > area.getRight())
    {
        // Second choice: the block ends one gap left of the anchor.
        x = anchor.getX() - gap - blockWidth;
        if (x < area.getX())
        {
            // Third choice: when anchor and block fit side by side, the anchor moves to the area's
            // left edge, keeping its y, and the block goes right of it.
            if (area.getX() + blockWidth + gap + anchor.getWidth() <= area.getRight())
            {
                anchor.setX (area.getX());
                result.anchorPosition = anchor.getPosition();
                x = anchor.getRight() + gap;
            }
            else
            {
                // Last resort: the block starts at the area's left edge and may cover the anchor.
                x = area.getX();
            }
        }
    }

    int y = anchor.getY();
    // The block starts level with the anchor and is raised only as far as needed; a block taller
    // than the area is pinned to its top.
    if (y + blockHeight > area.getBottom())
        y = juce::jmax (area.getY(), area.getBottom() - blockHeight);

    std::vector<int> rowTop ((size_t) rows, y);
    for (int r = 1; r < rows; ++r)
        rowTop[(size_t) r] = rowTop[(size_t) (r - 1)] + rowHeight[(size_t) (r - 1)] + gap;
    // The second column starts after the widest window of the first, so windows 1, 3 and 5 share
    // one left edge.
    const int columnLeft[2] = { x, x + columnWidth[0] + gap };

    for (int i = 0; i < n; ++i)
        result.windowPositions.push_back ({ columnLeft[i % 2], rowTop[(size_t) (i / 2)] });

    return result;
}

//==============================================================================
PluginWindowManager::EditorWindow::EditorWindow (PluginWindowManager& m, const juce::String& title,
                                                 juce::AudioProcessorEditor* editor)
    : juce::DocumentWindow (title, juce::Colour (0xff1b1530),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false),
      manager (m)
{
    setUsingNativeTitleBar (true);
    // Read before setContentOwned hands the editor over; a null editor gives a window that cannot
    // be resized.
    const bool resizable = editor != nullptr && editor->isResizable();
    // The window takes ownership of the editor and sizes itself to it; centreWithSize and the dock
    // layout use that size.
    setContentOwned (editor, true);
    setResizable (resizable, false);
}

PluginWindowManager::EditorWindow::~EditorWindow()
{
    clearContentComponent(); // the editor goes before the window
}

void PluginWindowManager::EditorWindow::moved()
{
    juce::DocumentWindow::moved();
    manager.windowMoved (*this);
}

void PluginWindowManager::EditorWindow::closeButtonPressed()
{
    // The window stays in the manager's list, so opening the same plugin again only shows it.
    setVisible (false);
}

//==============================================================================
PluginWindowManager::PluginWindowManager (PluginWindowHost& h) : host (h) {}

PluginWindowManager::~PluginWindowManager()
{
    // Dock records go first, so windowMoved calls from windows being destroyed find nothing to
    // update.
    docked.clear();
    windows.clear();
    anchor = nullptr;
}

PluginWindowManager::EditorWindow* PluginWindowManager::getWindow (const LoadedPlugin* plugin) const
{
    for (const auto& entry : windows)
        if (entry.first == plugin)
            return entry.second.get();
    return nullptr;
}

juce::String PluginWindowManager::getWindowTitle (const LoadedPlugin* plugin, int channel) const
{
    if (plugin == nullptr)
        return {};

    auto title = plugin->description.name;
    // The channel name is added only in reuse mode; an unknown channel leaves the plain plugin
    // name.
    if (host.getPluginEditorWindowMode() == PluginEditorWindowMode::reuseWindowPerPlugin)
        if (const auto name = host.getChannelName (channel))
            title << juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) << *name;
    return title;
}

PluginWindowManager::EditorWindow* PluginWindowManager::openEditorWindow (LoadedPlugin* plugin, int channel)
{
    if (plugin == nullptr || plugin->instance == nullptr || ! plugin->instance->hasEditor())
        return nullptr;

    const auto title = getWindowTitle (plugin, channel);

    // An existing window is reused and only retitled, because the channel may have changed.
    if (auto* existing = getWindow (plugin))
    {
        existing->setName (title);
        existing->setVisible (true);
        existing->toFront (true);
        return existing;
    }

    std::optional<juce::Point<int>> remembered;
    // In reuse mode the windows of other LoadedPlugins with the same identity are closed, and the
    // new window takes the position of a visible one (the last found wins).
    if (host.getPluginEditorWindowMode() == PluginEditorWindowMode::reuseWindowPerPlugin)
    {
        // Collected first because destroyWindow erases from windows, which this loop walks.
        std::vector<LoadedPlugin*> replaced;
        for (const auto& entry : windows)
        {
            if (entry.first == plugin || ! isSamePluginIdentity (entry.first->reference, plugin->reference))
                continue;
            if (entry.second->isVisible())
                remembered = entry.second->getScreenPosition();
            replaced.push_back (entry.first);
        }
        for (auto* other : replaced)
        {
            undockWindow (other);
            destroyWindow (other);
        }
    }

    auto& instance = *plugin->instance;
    // An editor the instance already has is reused; otherwise one is created while the instance's
    // callback lock is held.
    juce::AudioProcessorEditor* editor = instance.getActiveEditor();
    if (editor == nullptr)
    {
        const juce::ScopedLock lock (instance.getCallbackLock());
        editor = instance.createEditorIfNeeded();
    }
    if (editor == nullptr)
        return nullptr;

    auto window = std::make_unique<EditorWindow> (*this, title, editor);
    if (remembered.has_value())
        window->setTopLeftPosition (*remembered);
    else
        window->centreWithSize (window->getWidth(), window->getHeight());
    platform::addToDesktopAtItsBounds (*window); // set up completely, at the editor's size

    window->setVisible (true);
    window->toFront (true);

    destroyWindow (plugin);
    auto* raw = window.get();
    // Appended last to keep windows in opening order, which closeDuplicateWindows uses for
    // "first".
    windows.emplace_back (plugin, std::move (window));
    return raw;
}

void PluginWindowManager::destroyWindow (LoadedPlugin* plugin)
{
    const auto it = std::find_if (windows.begin(), windows.end(), [plugin] (const auto& e) { return e.first == plugin; });
    if (it == windows.end())
        return;

    // Out of the list first: the window's own notifications while it goes find nothing.
    auto window = std::move (it->second);
    windows.erase (it);
    // Destroying the window also deletes the editor it owns.
    window.reset();
}

void PluginWindowManager::undockWindow (LoadedPlugin* plugin)
{
    // Drops every dock record for the plugin; the window stays open but no longer floats on top.
    docked.erase (std::remove_if (docked.begin(), docked.end(), [plugin] (const Docked& d) { return d.plugin == plugin; }),
                  docked.end());
    if (auto* window = getWindow (plugin))
        window->setAlwaysOnTop (false);
}

void PluginWindowManager::closeWindow (LoadedPlugin* plugin)
{
    undockWindow (plugin);
    destroyWindow (plugin);
}

void PluginWindowManager::openDockedEditors (juce::Component* anchorWindow, const std::vector<LoadedPlugin*>& plugins,
                                             int channel)
{
    // Emptied before opening, so windows docked earlier stop following the anchor but stay open.
    anchor = anchorWindow;
    docked.clear();

    std::vector<std::pair<LoadedPlugin*, EditorWindow*>> opened;
    for (auto* plugin : plugins)
        if (auto* window = openEditorWindow (plugin, channel))
            opened.emplace_back (plugin, window);

    // Without editors or an anchor, the opened windows stay undocked where openEditorWindow put
    // them.
    if (opened.empty() || anchor == nullptr)
        return;

    const bool wasArranging = arranging;
    // The previous value is restored at the end rather than cleared, so a call made while already
    // arranging leaves the flag set.
    arranging = true;

    const auto anchorBounds = anchor->getScreenBounds();
    // Falls back to a 1920 by 1080 area at the origin when no display is found for the anchor.
    juce::Rectangle<int> area (0, 0, 1920, 1080);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (anchorBounds))
        area = display->userArea;

    std::vector<juce::Point<int>> sizes;
    for (const auto& entry : opened)
        sizes.push_back ({ entry.second->getWidth(), entry.second->getHeight() });

    const auto placement = computeDockPlacement (anchorBounds, sizes, area);
    if (placement.anchorPosition != anchorBounds.getPosition())
        anchor->setTopLeftPosition (placement.anchorPosition);

    docked.clear();
    const auto anchorPosition = anchor->getScreenPosition();
    for (size_t i = 0; i < opened.size(); ++i)
    {
        auto* window = opened[i].second;
        window->setTopLeftPosition (placement.windowPositions[i]);
        window->setAlwaysOnTop (true);
        window->setVisible (true);
        // The offset is read back from where the window and anchor now stand, not taken from the
        // placement.
        docked.push_back ({ opened[i].first, window->getScreenPosition() - anchorPosition });
    }

    // Raises the anchor without taking keyboard focus; the docked windows stay above it because
    // they are always on top.
    anchor->toFront (false);
    arranging = wasArranging;
}

void PluginWindowManager::closeDockedWindows()
{
    // Copied and cleared before any window goes, so notifications during destruction see no docked
    // windows.
    const auto plugins = docked;
    docked.clear();
    for (const auto& d : plugins)
        destroyWindow (d.plugin);
}

void PluginWindowManager::anchorMoved()
{
    if (anchor == nullptr || docked.empty() || arranging)
        return;

    arranging = true;
    const auto anchorPosition = anchor->getScreenPosition();
    for (const auto& d : docked)
    {
        if (auto* window = getWindow (d.plugin))
        {
            const auto target = anchorPosition + d.offset;
            // Only windows off target move, and the windowMoved calls they trigger are ignored
            // while arranging is set.
            if (window->getScreenPosition() != target)
                window->setTopLeftPosition (target);
        }
    }
    arranging = false;
}

void PluginWindowManager::windowMoved (EditorWindow& window)
{
    if (arranging || anchor == nullptr)
        return;

    for (auto& d : docked)
    {
        if (getWindow (d.plugin) == &window)
        {
            // A user's drag of a docked window keeps its new offset for later anchor moves.
            d.offset = window.getScreenPosition() - anchor->getScreenPosition();
            return;
        }
    }
}

void PluginWindowManager::closeDuplicateWindows (int talvorizeChannel)
{
    // A snapshot, since destroyWindow erases from windows.
    std::vector<LoadedPlugin*> plugins;
    for (const auto& entry : windows)
        plugins.push_back (entry.first);

    std::vector<bool> marked (plugins.size(), false);
    for (size_t i = 0; i < plugins.size(); ++i)
    {
        if (marked[i])
            continue;

        std::vector<size_t> group { i };
        for (size_t k = i + 1; k < plugins.size(); ++k)
            if (! marked[k] && isSamePluginIdentity (plugins[i]->reference, plugins[k]->reference))
                group.push_back (k);

        if (group.size() < 2)
            continue;

        size_t keep = group.front();
        // The last window of the group on the focus channel wins. Example: A on channel 0, B and C
        // on channel 2, focus 2: keep goes to B, then C, so A and B close; with focus -1, A stays.
        if (talvorizeChannel >= 0)
            for (auto k : group)
                if (getChannelOf (plugins[k]) == talvorizeChannel)
                    keep = k;

        for (auto k : group)
            if (k != keep)
                marked[k] = true;
    }

    for (size_t i = 0; i < plugins.size(); ++i)
    {
        if (! marked[i])
            continue;
        undockWindow (plugins[i]);
        destroyWindow (plugins[i]);
    }
}

int PluginWindowManager::getChannelOf (const LoadedPlugin* plugin) const
{
    return host.getChannelOfPlugin (plugin);
}

void PluginWindowManager::closeAllWindows()
{
    docked.clear();
    windows.clear();
}
} // namespace talvor
