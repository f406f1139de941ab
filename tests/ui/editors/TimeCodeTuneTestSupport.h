#pragma once

// What the Dude Zezu Rudu window's gui and jack tests both use: pictures of the whole page
// and picking a list value as a user does.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/editors/TimeCodeTuneWindow.h"
#include "ui/kit/Inputs.h"
#include "ui/kit/Palette.h"

namespace talvor::test
{
inline void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (TALVOR_BINARY_DIR).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

/** The whole page, scrolled content included. */
inline juce::Image pagePicture (ui::TimeCodeTuneWindow& w)
{
    auto& content = w.getBody().content;
    juce::Image image (juce::Image::ARGB, content.getWidth(), content.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (ui::colours::background);
        content.paintEntireComponent (g, true);
    }
    return image;
}

/** Picks a dropdown value as a user does (the list reports it). */
inline void choose (ui::Dropdown& list, int value)
{
    for (int i = 0; i < list.getNumItems(); ++i)
        if (list.getItemId (i) > 0)
        {
            list.setSelectedItemIndex (i, juce::dontSendNotification);
            if (list.getSelectedValue() == value)
            {
                list.setSelectedId (0, juce::dontSendNotification);
                list.setSelectedItemIndex (i, juce::sendNotificationSync);
                return;
            }
        }
    ADD_FAILURE() << "no entry with value " << value;
}
} // namespace talvor::test
