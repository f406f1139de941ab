#pragma once

// Helpers for the plugin picker and scan settings tests: an engine whose catalog scans the
// test's own folders with TALVOR as the scan child, real mouse and key input delivered to
// the window that shows a sheet, and pictures written into the build folder.

#include "engine/Engine.h"
#include "engine/MessageLoop.h"
#include "plugins/PluginCatalog.h"
#include "support/FixturePlugins.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/KitTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

/** Compares two lists of texts, showing both in full when they differ. */
#define EXPECT_TEXTS(actual, ...) \
    EXPECT_EQ ((actual).joinIntoString (" | ").toStdString(), juce::StringArray (__VA_ARGS__).joinIntoString (" | ").toStdString())

namespace talvor::test
{
/** Every scan child the catalog starts, by file (told on the scan thread). */
struct ScanChildLog
{
    std::mutex lock;
    juce::StringArray files;

    void add (const juce::String& file)
    {
        std::lock_guard<std::mutex> l (lock);
        files.add (file);
    }
    juce::StringArray take()
    {
        std::lock_guard<std::mutex> l (lock);
        auto result = files;
        files.clear();
        return result;
    }
    int count()
    {
        std::lock_guard<std::mutex> l (lock);
        return files.size();
    }
};

/** Catalog options: the given folders searched, TALVOR as the scan child (with the program's
    own time limit unless a test that meets a hanging plugin gives a shorter one), no Plugins
    folder. */
inline PluginCatalog::Options catalogOptions (const juce::StringArray& folders, ScanChildLog* log = nullptr,
                                              int timeoutMs = ScanChildSettings {}.timeoutMs)
{
    PluginCatalog::Options options;
    options.scanChild.executable = scanChildExecutable();
    options.scanChild.timeoutMs = timeoutMs;
    if (log != nullptr)
        options.scanChild.onChildStarted = [log] (int, const juce::String& file) { log->add (file); };
    juce::FileSearchPath path;
    for (const auto& f : folders)
        path.add (juce::File (f));
    options.searchPath = path;
    options.pluginsFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("no Plugins folder");
    return options;
}

inline std::unique_ptr<Engine> makeEngine (int channels, PluginCatalog::Options options)
{
    return std::make_unique<Engine> (channels, std::make_unique<PluginCatalog> (std::move (options)));
}

/** Runs the message loop until the catalog's scan has ended (at most five minutes: scan
    children run niced, and a loaded machine gives them little time). */
inline bool waitForScanEnd (PluginCatalog& catalog)
{
    return runMessageLoopUntil ([&catalog] { return ! catalog.isScanning(); }, 300000);
}

/** A component anywhere below `root` by its component ID. */
template <typename T = juce::Component>
T* findById (juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        return dynamic_cast<T*> (&root);
    for (auto* child : root.getChildren())
        if (auto* found = findById<T> (*child, id))
            return found;
    return nullptr;
}

/** The topmost sheet (modal dialog window) open now, or null. */
inline juce::DialogWindow* topSheet()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* w = dynamic_cast<juce::DialogWindow*> (manager->getModalComponent (i)))
            return w;
    return nullptr;
}

/** A left click as the window system delivers it: pressed and released at a point of a
    component, through the component's window. */
inline void click (juce::Component& c, juce::Point<int> local)
{
    auto* peer = c.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto pos = peer->getComponent().getLocalPoint (&c, local).toFloat();
    static juce::int64 time = juce::Time::currentTimeMillis();
    time += 1000; // never a double click
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    peer->handleMouseEvent (mouse, pos, juce::ModifierKeys(), 0.0f, 0.0f, time);
    peer->handleMouseEvent (mouse, pos, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, time + 10);
    peer->handleMouseEvent (mouse, pos, juce::ModifierKeys(), 0.0f, 0.0f, time + 20);
    pump (20);
}

/** Clicks the middle of a list row. */
inline void clickRow (juce::ListBox& list, int row)
{
    list.scrollToEnsureRowIsOnscreen (row);
    click (list, list.getRowPosition (row, true).getCentre());
}

/** A key press typed into a component: delivered to its window, which hands it to the
    component with the keyboard focus. The test's X server has no window manager, and its
    focus events can arrive late and take the focus from the window again; the key then goes
    to the component after it is given the focus back, as a user would click into it. */
inline void typeKey (juce::Component& target, const juce::KeyPress& key)
{
    if (! target.hasKeyboardFocus (true))
    {
        ASSERT_TRUE (focus (target));
    }
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr);
    peer->handleKeyPress (key);
    pump (10);
}

inline void typeText (juce::Component& target, const juce::String& text)
{
    for (auto c : text)
        typeKey (target, juce::KeyPress (0, juce::ModifierKeys(), c));
}

/** Writes a picture into the build folder. */
inline void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (TALVOR_BINARY_DIR).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

inline juce::Image snapshotOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** The number of pixels close to a colour inside an area of an image. */
inline int pixelsNear (const juce::Image& image, juce::Colour colour, juce::Rectangle<int> area, int tolerance = 40)
{
    area = area.getIntersection (image.getBounds());
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += near (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return n;
}

/** The brightest pixel in an area, as the mean of red, green and blue (0..255). */
inline int brightest (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    int best = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            best = std::max (best, ((int) p.getRed() + (int) p.getGreen() + (int) p.getBlue()) / 3);
        }
    return best;
}

/** Sets up the application's look-and-feel and a display of the test's own (so the keyboard
    focus is not shared with tests running beside it); closes every sheet afterwards. */
class SheetTest : public FocusTest
{
protected:
    void TearDown() override
    {
        // Sheets go before the engine whose catalog they listen to.
        ui::closeAllSheets();
        pump (50);
        engine.reset();
        FocusTest::TearDown();
    }

    // The scan thread reports every child it starts until the engine is gone: the log
    // outlives the engine (a test's own local would be gone while the scan still runs).
    ScanChildLog children;
    std::unique_ptr<Engine> engine;
};
} // namespace talvor::test
