#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/kit/Layout.h"

#include <memory>
#include <vector>

namespace talvor::ui
{
/** One topic of the help window: its title and paragraphs. */
struct HelpSection
{
    juce::String title;
    std::vector<juce::String> paragraphs;
};

/** The fourteen help topics, built once. */
const std::vector<HelpSection>& getHelpSections();

/** Shows the help window "TALVOR Help" (made on first use, then only hidden and shown). */
void showHelpWindow();
/** Shows the about window "About TALVOR" (made on first use). */
void showAboutWindow();

/** The shared windows as they stand, or null before their first showing. */
juce::DocumentWindow* getHelpWindow();
juce::DocumentWindow* getAboutWindow();

/** A document window that only hides when closed, sized to its content and centred. */
class ReusableWindow : public juce::DocumentWindow
{
public:
    ReusableWindow (const juce::String& title, int buttons, std::unique_ptr<juce::Component> content);
    void closeButtonPressed() override;
};

/** The help window's content: a sidebar of topics and the chosen topic, 660 x 480. */
class HelpContent : public juce::Component
{
public:
    HelpContent();
    ~HelpContent() override;

    /** Lights the topic's button and shows that topic alone, scrolled to the top. */
    void showTopic (int index);
    int getShownTopic() const noexcept { return shown; }

    juce::Button& getTopicButton (int index);
    juce::Viewport& getContentViewport() noexcept { return contentViewport; }
    const juce::String& getTopicTitle() const noexcept { return topicTitle.getText(); }
    int getNumParagraphs() const noexcept { return (int) paragraphs.size(); }
    const juce::String& getParagraphText (int i) const { return paragraphs[(size_t) i]->getText(); }

    void paint (juce::Graphics& g) override;
    void resized() override;

    class TopicButton;

private:
    class SidebarContent;
    void layOutContent();

    juce::Viewport sidebarViewport, contentViewport;
    std::unique_ptr<SidebarContent> sidebar;
    juce::Component contentHolder;
    std::vector<std::unique_ptr<TopicButton>> topicButtons;
    VStack stack { 14, juce::BorderSize<int> (24) };
    Text topicTitle;
    std::vector<std::unique_ptr<Paragraph>> paragraphs;
    int shown = 0;
};

/** The about box: the logo, the wordmark and the version, 340 x 400. */
class AboutContent : public juce::Component
{
public:
    AboutContent();

    /** "v" and the running application's version, or "v1.0" without one. */
    static juce::String versionText();
    bool hasLogo() const noexcept { return logo.isValid(); }

    void paint (juce::Graphics& g) override;

private:
    juce::Image logo;
};
} // namespace talvor::ui
