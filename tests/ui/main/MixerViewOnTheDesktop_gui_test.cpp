// The mixer view in the main window on a desktop with a window manager, at the sizes a person
// gives it: the default window, the narrowest and lowest window the program allows, a full
// screen; with 8 and 16 channels, with and without a banner over the header. Every control of
// the Master row and of the header (status panel included) lies wholly inside the window and
// under no other control; the strips are what gives way. Pictures go to the build folder's
// desktop-gallery.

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
    int layoutMode;     // -1 for the default
    bool separateMaster; // a separate master device, so the Master row shows its device note
    const char* picture; // written when not null
};

class MixerViewOnTheDesktop : public DesktopTest
{
};
} // namespace

TEST_F (MixerViewOnTheDesktop, MasterRowAndHeaderAreWholeAndUncoveredAtEverySize)
{
    const Case cases[] = {
        { "default window, 8 channels", 8, 1600, 950, false, -1, false, "mixer-8ch-1600x950" },
        { "default window, 16 channels", 16, 1600, 950, false, -1, false, "mixer-16ch-1600x950" },
        { "default window, 8 channels, banner", 8, 1600, 950, true, -1, false, "mixer-8ch-1600x950-banner" },
        { "narrowest window, 16 channels", 16, 900, 950, false, -1, true, "mixer-16ch-900x950" },
        { "smallest window, 16 channels", 16, 900, 560, false, -1, false, "mixer-16ch-smallest" },
        { "smallest window, 8 channels, banner", 8, 900, 560, true, -1, true, "mixer-8ch-smallest-banner" },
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

        // The Master row and the header, every control of them (the status panel's too).
        auto& body = view.getBody();
        auto& masterRow = body.getSections().getRow (ui::MixerSections::master);
        std::vector<juce::Component*> controls;
        collectControls (masterRow, controls);
        const size_t masterControls = controls.size();
        EXPECT_GE (masterControls, 14u); // title, meter and scale, dividers, captions, sliders, read-outs, list, St, status
        collectControls (view.getHeader(), controls);
        controls.push_back (&view.getHeader().getStatusBar());
        controls.push_back (&masterRow);
        if (view.isBannerVisible())
            controls.push_back (findById (view, "mixer.dismiss"));
        // The strips give way, but their scroll bar stays where it can be taken.
        auto& strips = body.getStripViewport();
        if (c.layoutMode != 3 && strips.getHorizontalScrollBar().isVisible())
            controls.push_back (&strips.getHorizontalScrollBar());

        for (auto* control : controls)
        {
            ASSERT_NE (control, nullptr);
            const auto problem = whatHides (*control);
            EXPECT_TRUE (problem.isEmpty()) << problem;
        }
        if (c.layoutMode != 3)
        {
            EXPECT_GT (strips.getHeight(), 120) << "the strips keep a useful part of the window";
        }

        // The picture agrees: the St button's frame shows along its bottom edge, and the
        // title "Master" is written in white.
        const auto picture = screenshot (c.picture != nullptr ? juce::String (c.picture) : "mixer-case", shown->id);
        const auto image = loadScreenshot (picture);
        ASSERT_TRUE (image.isValid());
        auto& stereo = body.getSections().masterStereo;
        const auto st = window->getLocalArea (&stereo, stereo.getLocalBounds());
        bool frameAtTheBottom = false;
        for (int y = st.getBottom() - 3; y < st.getBottom(); ++y)
            frameAtTheBottom = frameAtTheBottom || near (image.getPixelAt (st.getCentreX(), y), colours::outline, 24);
        EXPECT_TRUE (frameAtTheBottom) << "St at " << st.toString() << ": " << hex (image.getPixelAt (st.getCentreX(), st.getBottom() - 1));
        auto* title = dynamic_cast<ui::Text*> (controls.front());
        ASSERT_NE (title, nullptr);
        EXPECT_EQ (title->getText(), "Master");
        EXPECT_GT (inkCount (image.getClippedImage (window->getLocalArea (title, title->getLocalBounds())), colours::background), 20);

        if (c.picture == nullptr)
            picture.deleteFile();
        window.reset();
        ASSERT_TRUE (waitForXWindowGone ("TALVOR"));
    }
}
