// The desktop tests' wait for a window (support/Desktop.h): a window waited for stands where
// the program put it. openbox first frames a new window where the window's own area was asked
// to be, so that the window shows a frame's width and a title bar lower, and carries out the
// program's move into place moments later; a manager held up on a loaded machine leaves the
// window there for longer. A picture or a click made by the first place misses.

#include "ui/main/MainTestSupport.h"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

using namespace talvor;
using namespace talvor::test;

namespace
{
class DesktopWait : public DesktopTest
{
};

/** While it lives, a thread of its own stops the window manager (SIGSTOP) as soon as it maps
    the frame of a new window, and lets it go on 1.5 s later. */
class ManagerHeldAtTheNextFrame
{
public:
    explicit ManagerHeldAtTheNextFrame (pid_t manager)
    {
        std::atomic<bool> watching { false };
        thread = std::thread ([this, manager, &watching]
        {
            Display* display = XOpenDisplay (nullptr);
            if (display == nullptr)
            {
                watching = true;
                return;
            }
            const auto root = DefaultRootWindow (display);
            XSelectInput (display, root, SubstructureNotifyMask);
            XSync (display, False);
            watching = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            while (std::chrono::steady_clock::now() < end)
            {
                if (XPending (display) == 0)
                {
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                    continue;
                }
                XEvent event;
                XNextEvent (display, &event);
                if (event.type == MapNotify && event.xmap.event == root && ! event.xmap.override_redirect)
                {
                    ::kill (manager, SIGSTOP);
                    held = true;
                    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
                    ::kill (manager, SIGCONT);
                    break;
                }
            }
            XCloseDisplay (display);
        });
        while (! watching)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~ManagerHeldAtTheNextFrame() { thread.join(); }

    std::atomic<bool> held { false };

private:
    std::thread thread;
};
} // namespace

TEST_F (DesktopWait, AWindowIsTakenWhereTheProgramPutItWhileTheManagerIsHeldAfterFramingIt)
{
    MixerRig rig (4);
    auto window = showInMainWindow (rig);
    auto& view = *window->getMixerView();
    ASSERT_TRUE (waitForXWindow ("TALVOR").has_value());
    const auto manager = (pid_t) runShell ("pgrep -P " + juce::String (::getpid()) + " -x openbox").second.getIntValue();
    ASSERT_GT (manager, 0) << "this test's own window manager";
    auto& snapshots = view.getToolbar().getButton (ui::MixerView::Toolbar::snapshots);

    for (int opening = 1; opening <= 3; ++opening)
    {
        SCOPED_TRACE ("opening " + juce::String (opening));
        std::optional<XWindow> shown;
        {
            ManagerHeldAtTheNextFrame hold (manager);
            clickAt (snapshots.getScreenBounds().getCentre());
            shown = waitForXWindow ("Snapshots");
            EXPECT_TRUE (hold.held) << "the manager was never held";
        }
        ASSERT_TRUE (shown.has_value());
        // Centred over the main window, as the program puts it, and still there once the
        // manager has done everything.
        EXPECT_EQ (shown->bounds.toString(), window->getBounds().withSizeKeepingCentre (440, 730).toString());
        const auto settled = waitForXWindow ("Snapshots");
        ASSERT_TRUE (settled.has_value());
        EXPECT_EQ (shown->bounds.toString(), settled->bounds.toString());
        pressKeys ("Escape");
        ASSERT_TRUE (waitForXWindowGone ("Snapshots"));
    }
}
