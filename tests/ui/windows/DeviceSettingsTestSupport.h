#pragma once

// The devices page on a real engine and control centre, driven as a person drives it: lists
// are chosen, buttons clicked and fields typed into and committed with Return. Pictures of
// the page go into the build folder (devices-*.png).

#include "ui/kit/KitTestSupport.h"

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "engine/MessageLoop.h"
#include "support/ScriptedMidiBackend.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Inputs.h"
#include "ui/kit/Layout.h"
#include "ui/kit/LearnRow.h"
#include "ui/windows/DeviceSettingsContent.h"

#include <memory>

namespace talvor::test
{
/** A component of the page by its id, searched through every level below the root. */
inline juce::Component* findById (juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findById (*child, id))
            return found;
    return nullptr;
}

template <typename T>
T& get (juce::Component& root, const juce::String& id)
{
    auto* c = dynamic_cast<T*> (findById (root, id));
    if (c == nullptr)
        throw std::runtime_error (("no component " + id).toStdString());
    return *c;
}

/** Whether a component shows: it and every parent up to the page are visible. */
inline bool shows (const juce::Component& c, const juce::Component& page)
{
    for (auto* p = &c; p != nullptr && p != &page; p = p->getParentComponent())
        if (! p->isVisible())
            return false;
    return true;
}

/** The labels of a list's entries, in order. */
inline juce::StringArray itemsOf (const juce::ComboBox& list)
{
    juce::StringArray items;
    for (int i = 0; i < list.getNumItems(); ++i)
        items.add (list.getItemText (i));
    return items;
}

/** The label of the selected entry; empty when nothing is selected. */
inline juce::String selectedText (const juce::ComboBox& list)
{
    return list.getSelectedId() == 0 ? juce::String() : list.getItemText (list.indexOfItemId (list.getSelectedId()));
}

/** Picks the entry with that label, as a click in the open list does. */
inline void choose (juce::ComboBox& list, const juce::String& label)
{
    for (int i = 0; i < list.getNumItems(); ++i)
        if (list.getItemText (i) == label)
        {
            list.setSelectedId (list.getItemId (i), juce::sendNotificationSync);
            return;
        }
    ADD_FAILURE() << "no entry " << label << " in " << itemsOf (list).joinIntoString (", ");
}

/** A click, delivered through the message loop as the framework delivers one. */
inline void click (juce::Button& button)
{
    button.triggerClick();
    drainMessageQueue();
}

/** Types into a field that has the keyboard focus (replacing its text) without committing. */
inline void typeInto (ui::TextField& field, const juce::String& text)
{
    focus (field);
    field.selectAll();
    field.insertTextAtCaret (text);
}

/** Types and commits with Return. */
inline void enter (ui::TextField& field, const juce::String& text)
{
    typeInto (field, text);
    field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
}

inline void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (TALVOR_BINARY_DIR).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

/** The page as seen (the viewport at its scroll position and the footer). */
inline void writePagePng (ui::DeviceSettingsContent& page, const juce::String& name)
{
    writePng (page.createComponentSnapshot (page.getLocalBounds(), true, 1.0f), name);
}

/** The whole scrolling content from its top down to a height (all of it when 0). */
inline void writeContentPng (ui::DeviceSettingsContent& page, const juce::String& name, int height = 0, int top = 0)
{
    auto& stack = page.getStack();
    const int h = height > 0 ? juce::jmin (height, stack.getHeight() - top) : stack.getHeight() - top;
    juce::Image image (juce::Image::RGB, stack.getWidth(), h, true);
    {
        juce::Graphics g (image);
        g.fillAll (ui::colours::background);
        g.setOrigin (0, -top);
        stack.paintEntireComponent (g, true);
    }
    writePng (image, name);
}

/** Scrolls the page so that a component is at the top of the visible area. */
inline void scrollTo (ui::DeviceSettingsContent& page, juce::Component& c)
{
    const auto inStack = page.getStack().getLocalPoint (&c, juce::Point<int>());
    page.getViewport().setViewPosition (0, juce::jmax (0, inStack.y - 20));
}

/** An engine with its control centre on a scripted MIDI system, and the page over them in a
    window of its own. */
struct PageRig
{
    explicit PageRig (int channels = 8, bool inWindow = true, ui::XTouchSwitch xtouch = {})
        : engine (channels)
    {
        midi.addDevice ("20:0", "Foot pedal");
        controlCenter = std::make_unique<ControlCenter> (engine, midi.createBackend());
        page = std::make_unique<ui::DeviceSettingsContent> (engine, *controlCenter, std::move (xtouch));
        if (inWindow)
            window = std::make_unique<TestWindow> (*page, page->getWidth(), page->getHeight());
        settle();
    }

    ~PageRig()
    {
        window.reset();
        page.reset();
        controlCenter.reset();
    }

    /** Lets every pending change message reach the page. */
    void settle() { drainMessageQueue(); drainMessageQueue(); }

    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        return runMessageLoopUntil (condition, timeoutMs);
    }

    template <typename T>
    T& get (const juce::String& id) { return test::get<T> (*page, id); }
    ui::Text& text (const juce::String& id) { return get<ui::Text> (id); }
    ui::Dropdown& list (const juce::String& id) { return get<ui::Dropdown> (id); }
    ui::TextField& field (const juce::String& id) { return get<ui::TextField> (id); }
    ui::ToggleRow& toggle (const juce::String& id) { return get<ui::ToggleRow> (id); }
    ui::LearnList& learnList (const juce::String& id) { return get<ui::LearnList> ("devices.learn." + id); }
    bool shows (const juce::String& id) { return test::shows (*findById (*page, id), *page); }

    Engine engine;
    ScriptedMidiSystem midi;
    std::unique_ptr<ControlCenter> controlCenter;
    std::unique_ptr<ui::DeviceSettingsContent> page;
    std::unique_ptr<TestWindow> window;
};
} // namespace talvor::test
