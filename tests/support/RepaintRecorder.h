#pragma once

// Which parts of a component ask to be repainted: what its window would paint again.

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvor::test
{
/** Installed as a component's cached image, which the framework tells of every repaint of
    the component and of its children: notes each area (in the component's coordinates) and
    lets it go on to the window; paints the component as usual. The component must be
    visible for its repaints to be told. */
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    /** Installs a recorder on a component, which owns it from then on. */
    static RepaintRecorder& attachTo (juce::Component& c)
    {
        auto* recorder = new RepaintRecorder (c);
        c.setCachedComponentImage (recorder);
        return *recorder;
    }

    /** The areas noted since the last take. */
    juce::RectangleList<int> take()
    {
        auto taken = region;
        region.clear();
        return taken;
    }

    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
    bool invalidateAll() override { return invalidate (owner.getLocalBounds()); }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        region.add (area.getIntersection (owner.getLocalBounds()));
        return true;
    }
    void releaseResources() override {}

private:
    explicit RepaintRecorder (juce::Component& c) : owner (c) {}

    juce::Component& owner;
    juce::RectangleList<int> region;
};
} // namespace talvor::test
