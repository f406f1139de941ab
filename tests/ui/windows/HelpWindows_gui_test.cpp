// The shared windows: one help window and one about box per process, the help topics and
// their looks, and the registry's start and end.

#include "ui/main/MainTestSupport.h"

#include "ui/windows/HelpWindows.h"

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;

namespace
{
class HelpTest : public MainTest
{
};

// Counts desktop-level components whose name equals the title, so a repeated show call that opened
// a second window would give 2; it compares names only, so a hidden window still counts.
int countWindows (const juce::String& title)
{
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        n += desktop.getComponent (i)->getName() == title ? 1 : 0;
    return n;
}

// Casts the help window's content to HelpContent and dereferences it unchecked: the window must
// already exist (made by showHelpWindow), and its content must be a HelpContent.
ui::HelpContent& helpContent()
{
    return *dynamic_cast<ui::HelpContent*> (ui::getHelpWindow()->getContentComponent());
}
} // namespace

TEST_F (HelpTest, TopicsAreFourteenWithTheTextsOfThisPlatform)
{
    const auto& sections = ui::getHelpSections();
    ASSERT_EQ (sections.size(), 14u);
    EXPECT_EQ (sections[0].title, "What TALVOR Does");
    EXPECT_EQ (sections[2].title, juce::String::fromUTF8 ("The ♂ / ♀ / — Picker"));
    // Topic 12 has four paragraphs here, the same count the next test reads from the shown topic
    // through getNumParagraphs.
    EXPECT_EQ (sections[12].paragraphs.size(), 4u);
    EXPECT_EQ (sections[13].title, "System Requirements");
    EXPECT_EQ (sections[13].paragraphs[0], "TALVOR runs on 64-bit Linux (x86-64) with an X11 desktop.");
    // Each paragraph of each topic is checked against each fragment in the list; a failure names
    // the fragment and the paragraph, so one text can fail once per fragment it holds.
    for (const auto& s : sections)
        for (const auto& p : s.paragraphs)
            for (const char* windowsOnly : { "ASIO", "WASAPI", "Windows 1", "Windows Audio", " PC", "Control Panel",
                                             "control panel", "%APPDATA%", ".exe", "C:\\", "Explorer" })
                EXPECT_FALSE (p.contains (windowsOnly)) << windowsOnly << " in: " << p;
    EXPECT_TRUE (sections[11].paragraphs[2].startsWith ("Device Settings is where you choose the ALSA or JACK device"));
}

TEST_F (HelpTest, OneHelpWindowThatKeepsItsTopicAndScroll)
{
    // Shown twice so the window count below proves that a repeated show reuses the one window
    // instead of adding another.
    ui::showHelpWindow();
    ui::showHelpWindow();
    EXPECT_EQ (countWindows ("TALVOR Help"), 1);
    auto* window = ui::getHelpWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getContentComponent()->getBounds().getWidth(), 660);
    EXPECT_EQ (window->getContentComponent()->getBounds().getHeight(), 480);
    EXPECT_FALSE (window->isResizable());

    auto& help = helpContent();
    EXPECT_EQ (help.getShownTopic(), 0);
    EXPECT_EQ (help.getTopicTitle(), "What TALVOR Does");
    // Topic buttons stack down the sidebar from y 44, 30 px each: button 13 starts at 44 + 30 × 13
    // = 434.
    EXPECT_EQ (help.getTopicButton (0).getBounds(), juce::Rectangle<int> (0, 44, 190, 30));
    EXPECT_EQ (help.getTopicButton (13).getBounds().getY(), 44 + 30 * 13);

    // Topic 13: long enough to scroll; choosing it lights only its button.
    help.getTopicButton (12).triggerClick();
    pump (20);
    EXPECT_EQ (help.getShownTopic(), 12);
    EXPECT_EQ (help.getTopicTitle(), "Dude Zezu Rudu");
    EXPECT_EQ (help.getNumParagraphs(), 4);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ (help.getTopicButton (i).getToggleState(), i == 12) << i;
    auto& content = help.getContentViewport();
    // The viewed component must be taller than the viewport, or setting the view to 120 below
    // could be clamped and the kept-scroll check after reopening would prove nothing.
    ASSERT_GT (content.getViewedComponent()->getHeight(), content.getHeight());
    EXPECT_EQ (content.getViewPositionY(), 0);
    content.setViewPosition (0, 120);

    // Closing only hides the window: the same window object, with its topic and scroll position,
    // comes back on the next show.
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    ui::showHelpWindow();
    EXPECT_EQ (ui::getHelpWindow(), window);
    EXPECT_EQ (help.getShownTopic(), 12);
    EXPECT_EQ (content.getViewPositionY(), 120);

    // Another topic starts at the top.
    help.showTopic (13);
    // Switching topic resets the scroll even though topic 12 was left at 120.
    EXPECT_EQ (content.getViewPositionY(), 0);
    EXPECT_EQ (help.getParagraphText (0), "TALVOR runs on 64-bit Linux (x86-64) with an X11 desktop.");

    // Pixel probes: x 190 is the sidebar's right edge, the buttons' width; (5, 449) is the middle
    // of the lit button 13, and (5, 59) the middle of the unlit button 0.
    auto image = snapshotOf (help);
    EXPECT_COLOUR_NEAR (image.getPixelAt (100, 8), colours::panel);
    EXPECT_COLOUR_NEAR (image.getPixelAt (190, 300), colours::outline);
    EXPECT_COLOUR_NEAR (image.getPixelAt (400, 470), colours::background);
    EXPECT_COLOUR_NEAR (image.getPixelAt (5, 44 + 30 * 13 + 15), colours::fill); // the lit topic
    EXPECT_COLOUR_NEAR (image.getPixelAt (5, 44 + 15), colours::panel);
    writeGalleryPng (image, "help-topic14");
    help.showTopic (2);
    writeGalleryPng (snapshotOf (help), "help-topic3");
    help.showTopic (12);
    writeGalleryPng (snapshotOf (help), "help-topic13");
}

namespace
{
class HelpOnTheDesktop : public DesktopTest
{
};
} // namespace

TEST_F (HelpOnTheDesktop, TheDevicesTopicSaysThatUnderJackTheServerSetsTheBufferSize)
{
    ui::showHelpWindow();
    // Waits for the real X window to be mapped so the click below lands on it; its id is used
    // afterwards for the screenshot.
    const auto shown = waitForXWindow ("TALVOR Help");
    ASSERT_TRUE (shown.has_value());
    auto& help = helpContent();

    // A person clicks the topic in the sidebar.
    auto& topic = help.getTopicButton (11);
    ASSERT_EQ (topic.getButtonText(), "Sessions, Devices, and Channel Count");
    clickAt (topic.getScreenBounds().getCentre());
    // The click arrives through the window system, so the topic changes only once the message loop
    // has run; the wait allows up to 5000 ms.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return help.getShownTopic() == 11; }, 5000));
    ASSERT_EQ (help.getNumParagraphs(), 3);
    const auto devices = help.getParagraphText (2);
    EXPECT_TRUE (devices.startsWith ("Device Settings is where you choose the ALSA or JACK device and MIDI input for the "
                                     "session, and set the audio buffer size (under JACK the page offers only the JACK "
                                     "server's own size: change it on the server, e.g. with jack_bufsize)."))
        << devices;
    pump (100);
    screenshot ("help-devices-topic", shown->id);
}

TEST_F (HelpTest, AboutBoxShowsLogoWordmarkAndVersion)
{
    ui::showAboutWindow();
    ui::showAboutWindow();
    EXPECT_EQ (countWindows ("About TALVOR"), 1);
    auto* window = ui::getAboutWindow();
    ASSERT_NE (window, nullptr);
    // The cast is checked here, unlike helpContent, so a wrong content type fails the test instead
    // of crashing it.
    auto* about = dynamic_cast<ui::AboutContent*> (window->getContentComponent());
    ASSERT_NE (about, nullptr);
    EXPECT_EQ (about->getBounds().getWidth(), 340);
    EXPECT_EQ (about->getBounds().getHeight(), 400);
    EXPECT_TRUE (about->hasLogo());
    EXPECT_EQ (ui::AboutContent::versionText(), "v1.0"); // a test process has no application object

    // Each inkCount area is a horizontal band of the 340 × 400 box: the logo square near the top,
    // then the wordmark band at y 278, the version band at y 320, and the top 38 px, which must
    // hold none.
    auto image = snapshotOf (*about);
    EXPECT_GT (inkCount (image, colours::background, { 60, 40, 220, 220 }), 3000); // the logo's ring and bars
    EXPECT_GT (inkCount (image, colours::background, { 0, 278, 340, 36 }), 300);     // the wordmark
    EXPECT_GT (inkCount (image, colours::background, { 0, 320, 340, 14 }), 20);      // the version
    EXPECT_EQ (inkCount (image, colours::background, { 0, 0, 340, 38 }), 0);
    writeGalleryPng (image, "about");
}

TEST_F (HelpTest, RegistryStartsOnceAndEndsWithTheLookAndFeelLast)
{
    // Before this test shows anything, the shared tooltip window already exists and the default
    // look-and-feel is a TalvorLookAndFeel.
    auto* tooltip = ui::getSharedTooltipWindow();
    ASSERT_NE (tooltip, nullptr);
    EXPECT_EQ (tooltip->getParentComponent(), nullptr); // a desktop-level window
    auto* installed = &juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_NE (dynamic_cast<ui::TalvorLookAndFeel*> (installed), nullptr);

    ui::ensureSharedWindows(); // again: nothing new
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), installed);
    EXPECT_EQ (ui::getSharedTooltipWindow(), tooltip);

    ui::showHelpWindow();
    // A help window is shown first so the teardown is checked with a live window: afterwards it,
    // the tooltip and the TALVOR look-and-feel are all gone.
    ui::destroySharedWindows();
    EXPECT_FALSE (ui::sharedWindowsExist());
    EXPECT_EQ (ui::getHelpWindow(), nullptr);
    EXPECT_EQ (ui::getSharedTooltipWindow(), nullptr);
    EXPECT_EQ (countWindows ("TALVOR Help"), 0);
    EXPECT_EQ (dynamic_cast<ui::TalvorLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    ui::showAboutWindow(); // starts over
    // Any show call restarts the registry: sharedWindowsExist turns true again and the
    // look-and-feel is reinstalled.
    EXPECT_TRUE (ui::sharedWindowsExist());
    EXPECT_NE (dynamic_cast<ui::TalvorLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}
