#pragma once

// Helpers for the widget-library tests: the shared look-and-feel installed as the
// default (as the application does), pictures of components, pixel probes, synthetic
// mouse events and a real top-level window for focus and keyboard tests.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/DesktopEventPump.h"
#include "support/Desktop.h"
#include "ui/kit/Palette.h"
#include "ui/kit/TalvorLookAndFeel.h"

#include <dlfcn.h>
#include <functional>
#include <signal.h>
#include <unistd.h>

namespace talvor::test
{
/** A test process is not a framework application, so the framework leaves Xlib's
    default error handler in place, which ends the process on harmless errors (asking
    for window-manager properties on a display without a window manager). Ignore them,
    as the framework does in the application. */
inline void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    static bool done = false;
    if (done)
        return;
    done = true;
    if (auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto set = reinterpret_cast<SetHandler> (dlsym (lib, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}

/** Moves this test process onto an X server of its own (1280 x 800), so a test that needs the
    keyboard focus neither takes it from nor loses it to tests running beside it on the
    shared display. Works when the process runs this one test (as ctest runs each test)
    and is called before anything opens the display; otherwise the shared display stays
    in use (a single process runs its tests one after another). The server ends with the
    process. Returns true when the private display is in use. */
inline bool usePrivateDisplay()
{
    static const bool inUse = startNewDisplay (1280, 800);
    return inUse;
}

/** Installs the application's look-and-feel as the default for one test. */
class KitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ignoreXErrors();
        juce::LookAndFeel::setDefaultLookAndFeel (&ui::getLookAndFeel());
    }

    void TearDown() override
    {
        ui::releaseLookAndFeel();
    }
};

/** For tests that need the keyboard focus: their process gets an X server of its own
    (see usePrivateDisplay), taken before anything opens the display. */
class FocusTest : public KitTest
{
protected:
    void SetUp() override
    {
        usePrivateDisplay();
        KitTest::SetUp();
    }
};

/** Fills the window background behind its one child, as a view would. */
class Backdrop : public juce::Component
{
public:
    explicit Backdrop (juce::Component& child, juce::Colour colour = ui::colours::background)
        : background (colour)
    {
        setSize (child.getRight(), child.getBottom());
        addAndMakeVisible (child);
    }

    void paint (juce::Graphics& g) override { g.fillAll (background); }

    juce::Colour background;
};

/** What a person would see of a component: itself painted over the window background. */
inline juce::Image render (juce::Component& c, juce::Colour background = ui::colours::background)
{
    // A component already in a window is pictured there, with what lies behind it.
    if (c.isShowing() && c.getParentComponent() != nullptr)
        return c.getParentComponent()->createComponentSnapshot (c.getBounds(), true, 1.0f);

    auto* oldParent = c.getParentComponent();
    const auto oldBounds = c.getBounds();
    c.setTopLeftPosition (0, 0);
    juce::Image image;
    {
        Backdrop backdrop (c, background);
        image = backdrop.createComponentSnapshot (backdrop.getLocalBounds(), true, 1.0f);
        backdrop.removeChildComponent (&c);
    }
    if (oldParent != nullptr)
        oldParent->addAndMakeVisible (c);
    c.setBounds (oldBounds);
    return image;
}

/** Paints with a drawing function into an image filled with a background. */
inline juce::Image draw (int w, int h, std::function<void (juce::Graphics&)> fn,
                         juce::Colour background = ui::colours::background)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (background);
    fn (g);
    return image;
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
        && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}

inline juce::String hex (juce::Colour c) { return c.toDisplayString (true); }

#define EXPECT_COLOUR_NEAR(actual, expected) \
    EXPECT_TRUE (talvor::test::near ((actual), (expected))) << "got " << talvor::test::hex (actual) << ", expected " << talvor::test::hex (expected)

/** The opaque colour that `over` painted on `under` gives. */
inline juce::Colour over (juce::Colour under, juce::Colour top) { return under.overlaidWith (top); }

/** The number of pixels that differ from the background. */
inline int inkCount (const juce::Image& image, juce::Colour background, juce::Rectangle<int> area = {})
{
    if (area.isEmpty())
        area = image.getBounds();
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! near (image.getPixelAt (x, y), background, 6))
                ++n;
    return n;
}

/** The smallest rectangle holding every pixel that differs from the background. */
inline juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background)
{
    juce::Rectangle<int> bounds;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! near (image.getPixelAt (x, y), background, 6))
            {
                const juce::Rectangle<int> p (x, y, 1, 1);
                bounds = any ? bounds.getUnion (p) : p;
                any = true;
            }
    return bounds;
}

inline bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

/** Where two pictures first differ by more than a tolerance in a colour channel, as text
    (the pixel and both colours); empty when they do not. */
inline juce::String firstDifference (const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    if (a.getBounds() != b.getBounds())
        return "sizes differ";
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! near (a.getPixelAt (x, y), b.getPixelAt (x, y), tolerance))
                return "at " + juce::String (x) + ", " + juce::String (y) + ": " + hex (a.getPixelAt (x, y)) + " instead of "
                     + hex (b.getPixelAt (x, y));
    return {};
}

/** A mouse event on a component at a position, for a press that started at downPos. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, downPos, now, 1, dragged);
}

inline void pump (int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** A real window on the display holding one component, so it can take keyboard focus. */
class TestWindow : public juce::Component
{
public:
    explicit TestWindow (juce::Component& content, int w = 400, int h = 120)
    {
        platform::DesktopEventPump::ensureRunning(); // as every window of the program has it
        setSize (w, h);
        addAndMakeVisible (content);
        setWantsKeyboardFocus (true);
        addToDesktop (juce::ComponentPeer::windowHasDropShadow);
        setVisible (true);
        for (int i = 0; i < 40 && ! isShowing(); ++i)
            pump (25);
        toFront (true);
        pump (100);
    }

    ~TestWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (ui::colours::background); }
};

/** Gives a component the keyboard focus (pumping until the window has it). */
inline bool focus (juce::Component& c, int attempts = 40)
{
    for (int i = 0; i < attempts; ++i)
    {
        if (i % 10 == 5)
            c.getTopLevelComponent()->toFront (true);
        c.grabKeyboardFocus();
        if (c.hasKeyboardFocus (true))
            return true;
        pump (25);
    }
    return false;
}
} // namespace talvor::test
