// The mixer view in the main window on a desktop with a window manager, at the sizes a person
// gives it: the default window, the narrowest and lowest window the program allows, a full
// screen; with 8 and 16 channels, with and without a banner over the header. The header (status
// panel included) lies wholly inside the window and under no other control; the strips keep
// their whole height and never scroll upwards on their own; the wheel over them scrolls the
// view, which on its way down shows every control of the Master row wholly inside the window
// and at its end the last row. Pictures of the top, of the whole Master row and of the end go
// to the build folder's desktop-gallery.

#include "ui/main/MainTestSupport.h"

#include "support/WindowEvents.h"
#include "ui/main/MixerSections.h"
#include "ui/main/StatusBar.h"

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;

namespace
{
// The status text a JACK server running another buffer size than the one asked for leaves.
const char* const bufferWarning =
    "This device (system) is actually running a 256-frame buffer, not the 512 frames this app requested. The JACK "
    "server (its own buffer setting: jack_bufsize, or the server's -p) and some ALSA devices decide the buffer size "
    "themselves; TALVOR adapts to the real size.";

DeviceSelection jackDevice (const juce::String& name, int inputs, int outputs)
{
    DeviceSelection d;
    d.typeName = "JACK";
    d.inputDeviceName = inputs > 0 ? name : juce::String();
    d.outputDeviceName = name;
    d.numInputChannels = inputs;
    d.numOutputChannels = outputs;
    d.sampleRate = 48000.0;
    return d;
}

struct Case
{
    const char* name;
    int channels;
    int width, height; // the window's; 0 for full screen
    bool banner;
    int layoutMode;      // -1 for the default
    bool separateMaster; // a separate master device, so the Master row shows its device note
    const char* picture; // written (with "-top" and "-end") when not null
};

class MixerViewOnTheDesktop : public DesktopTest
{
};

/** What hides any of the controls, one line each; empty when all are whole and uncovered. */
juce::String whatHidesAny (const std::vector<juce::Component*>& controls)
{
    juce::String problems;
    for (auto* control : controls)
        if (const auto problem = control != nullptr ? whatHides (*control) : juce::String ("a control is missing"); problem.isNotEmpty())
            problems << problem << "\n";
    return problems;
}
} // namespace

TEST_F (MixerViewOnTheDesktop, TheWheelOverTheStripsScrollsTheViewPastAWholeMasterRowToItsEndAtEverySize)
{
    const Case cases[] = {
        { "default window, 8 channels", 8, 1600, 950, false, -1, false, "mixer-8ch-1600x950" },
        { "default window, 16 channels", 16, 1600, 950, false, -1, false, "mixer-16ch-1600x950" },
        { "default window, 8 channels, banner", 8, 1600, 950, true, -1, false, nullptr },
        { "default window, 16 channels, banner", 16, 1600, 950, true, -1, false, "mixer-16ch-1600x950-banner" },
        { "narrowest window, 16 channels", 16, 900, 950, false, -1, true, "mixer-16ch-900x950" },
        { "smallest window, 16 channels", 16, 900, 560, false, -1, false, nullptr },
        { "smallest window, 8 channels, banner", 8, 900, 560, true, -1, true, "mixer-8ch-smallest-banner" },
        { "smallest window, 16 channels, banner", 16, 900, 560, true, -1, false, "mixer-16ch-smallest-banner" },
        { "lowest window, 16 channels, banner", 16, 1600, 560, true, -1, false, nullptr },
        { "smallest window, Program View, banner", 8, 900, 560, true, 3, true, "mixer-8ch-smallest-program-banner" },
        { "full screen, 16 channels, banner", 16, 0, 0, true, -1, true, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ui::MainWindow::forgetSavedBounds(); // every case opens its window as the first of a run

        MixerRig rig (c.channels);
        rig.engine.setMainDevice (jackDevice ("system", 8, 8));
        if (c.separateMaster)
            rig.engine.setMasterOutputDevice (jackDevice ("monitor speakers", 0, 2));
        if (c.layoutMode >= 0)
            rig.view->setLayoutMode (c.layoutMode);
        if (c.banner)
            rig.engine.setStatusText (bufferWarning);
        rig.settle();

        auto window = showInMainWindow (rig);
        auto& view = *window->getMixerView();
        auto shown = waitForXWindow ("TALVOR");
        ASSERT_TRUE (shown.has_value());

        if (c.width == 0)
        {
            // As large as the window manager makes it (the whole width of the screen).
            window->setFullScreen (true);
            const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
            ASSERT_TRUE (runMessageLoopUntil ([&] { return window->getWidth() == screen.getWidth() && window->getHeight() > 950; }, 8000))
                << window->getBounds().toString();
        }
        else if (window->getWidth() != c.width || window->getHeight() != c.height)
        {
            // Sized by the window manager, as a person drags its border.
            runShell ("xdotool windowsize " + shown->id + " " + juce::String (c.width) + " " + juce::String (c.height));
            ASSERT_TRUE (runMessageLoopUntil ([&] { return window->getWidth() == c.width && window->getHeight() == c.height; }, 8000))
                << window->getBounds().toString();
        }
        shown = waitForXWindow ("TALVOR");
        ASSERT_TRUE (shown.has_value());
        handleWindowEventsSentSoFar();
        pump (100);
        EXPECT_EQ (view.isBannerVisible(), c.banner);

        auto& body = view.getBody();
        auto& page = view.getViewport();
        auto& strips = body.getStripViewport();
        const bool programView = c.layoutMode == 3;

        // The header (the status panel too) and the dismiss button: whole, over the page.
        std::vector<juce::Component*> headerControls;
        collectControls (view.getHeader(), headerControls);
        headerControls.push_back (&view.getHeader().getStatusBar());
        if (view.isBannerVisible())
            headerControls.push_back (findById (view, "mixer.dismiss"));
        EXPECT_EQ (whatHidesAny (headerControls), "");

        // The strips at their whole height (and their scroll bar's), with no scroll bar of
        // their own to move them upwards.
        const auto stripsAreWhole = [&]
        {
            if (programView)
                return;
            EXPECT_FALSE (strips.getVerticalScrollBar().isVisible());
            const int scrollBar = strips.getHorizontalScrollBar().isVisible() ? strips.getScrollBarThickness() : 0;
            EXPECT_EQ (strips.getHeight(), body.getStripArea().getHeight() + scrollBar);
            EXPECT_EQ (strips.getViewPositionY(), 0);
        };
        stripsAreWhole();

        // The pictures, taken once the window on the screen shows the page as the view paints
        // it now (the X server and the window manager may be a moment behind).
        auto& stereo = body.getSections().masterStereo;
        const auto stereoFrameShows = [&] (const juce::Image& image)
        {
            const auto st = window->getLocalArea (&stereo, stereo.getLocalBounds());
            for (int y = st.getBottom() - 3; y < st.getBottom(); ++y)
                if (near (image.getPixelAt (st.getCentreX(), y), colours::outline, 24))
                    return true;
            return false;
        };
        const auto takePicture = [&] (const juce::String& name)
        {
            // The pointer rests on the wordmark, so that no tooltip covers the page.
            moveTo (view.getHeader().getScreenPosition() + juce::Point<int> (30, 28));
            const auto pageArea = window->getLocalArea (&page, page.getLocalBounds());
            juce::Image image;
            double changed = 1.0;
            for (int attempt = 0; attempt < 20; ++attempt)
            {
                handleWindowEventsSentSoFar();
                const auto file = screenshot (c.picture != nullptr ? juce::String (c.picture) + "-" + name : "mixer-case", shown->id);
                image = loadScreenshot (file);
                if (c.picture == nullptr)
                    file.deleteFile();
                const auto painted = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
                changed = image.isValid() && image.getBounds() == painted.getBounds() ? changedShare (image, painted, pageArea) : 1.0;
                if (changed < 0.005)
                    break;
                pump (200);
            }
            EXPECT_LT (changed, 0.005) << "the window on the screen does not show the page as painted (" << name << ")";
            return image;
        };
        takePicture ("top");

        // The controls of the Master row, and of the last row shown.
        auto& masterRow = body.getSections().getRow (ui::MixerSections::master);
        std::vector<juce::Component*> masterControls;
        collectControls (masterRow, masterControls);
        EXPECT_GE (masterControls.size(), 14u); // title, meter and scale, dividers, captions, sliders, read-outs, list, St, status
        masterControls.push_back (&masterRow);
        auto& lastRow = body.getSections().getRow (programView ? ui::MixerSections::duckerSpeed : ui::MixerSections::delayCompensation);

        // The wheel over the strips (over the program grid in Program View), near the top of
        // the page, one notch at a time as far as the view goes. On the way the whole Master
        // row comes into the window; at the end, the last row.
        auto& under = programView ? static_cast<juce::Component&> (body.getProgramGrid())
                                  : static_cast<juce::Component&> (body.getStrip (body.getVisibleStrips().at (1)));
        const juce::Point<int> pointer (under.getScreenBounds().getCentreX(), page.getScreenY() + 20);
        ASSERT_TRUE (under.getScreenBounds().contains (pointer)) << under.getScreenBounds().toString();
        const int end = body.getHeight() - page.getViewHeight();
        ASSERT_GT (end, 0) << "the window is high enough to show the whole body";
        std::optional<int> masterRowWholeAt;
        juce::String masterRowProblems;
        for (int notch = 0; notch < 100; ++notch)
        {
            const int position = page.getViewPositionY();
            if (! masterRowWholeAt.has_value())
            {
                masterRowProblems = whatHidesAny (masterControls);
                if (masterRowProblems.isEmpty())
                {
                    masterRowWholeAt = position;
                    // The picture agrees: the St button's frame shows along its bottom edge,
                    // and the title "Master" is written in white.
                    const auto image = takePicture ("master");
                    ASSERT_TRUE (image.isValid());
                    EXPECT_TRUE (stereoFrameShows (image)) << "St at " << window->getLocalArea (&stereo, stereo.getLocalBounds()).toString();
                    auto* title = dynamic_cast<ui::Text*> (masterControls.front());
                    ASSERT_NE (title, nullptr);
                    EXPECT_EQ (title->getText(), "Master");
                    EXPECT_GT (inkCount (image.getClippedImage (window->getLocalArea (title, title->getLocalBounds())), colours::background), 20);
                }
            }
            if (position >= end)
                break;
            moveTo (pointer);
            runShell ("xdotool click 5");
            ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getViewPositionY() != position; }, 5000))
                << "the view stopped at " << position << " of " << end;
        }
        EXPECT_TRUE (masterRowWholeAt.has_value()) << "the Master row was never whole on the way down:\n" << masterRowProblems;
        handleWindowEventsSentSoFar();
        EXPECT_EQ (page.getViewPositionY(), end);
        stripsAreWhole();
        EXPECT_TRUE (page.getViewArea().contains (lastRow.getBounds())) << lastRow.getBounds().toString() << " in " << page.getViewArea().toString();
        EXPECT_EQ (whatHidesAny (headerControls), "");
        takePicture ("end");

        window.reset();
        ASSERT_TRUE (waitForXWindowGone ("TALVOR"));
    }
}
