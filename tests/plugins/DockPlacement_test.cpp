// The docking geometry of editor windows beside the focus window.

#include "plugins/PluginWindowManager.h"

#include <gtest/gtest.h>

using talvor::computeDockPlacement;

namespace
{
using P = juce::Point<int>;
using R = juce::Rectangle<int>;

struct Case
{
    const char* what;
    R anchor;
    std::vector<P> sizes;
    R area;
    P expectedAnchor;
    std::vector<P> expectedWindows;
};
} // namespace

TEST (DockPlacement, GridSidesAndClamps)
{
    const R screen (0, 0, 1920, 1080);
    const std::vector<P> three { { 400, 200 }, { 300, 250 }, { 500, 100 } };

    const Case cases[] = {
        // Columns 500 and 300 wide, rows 250 and 100 high: W = 814, H = 364; window 2 sits
        // below window 0, 264 px lower; column 1 starts 14 + 500 + 14 right of the anchor.
        { "three right of the anchor", R (100, 100, 300, 400), three, screen, P (100, 100),
          { P (414, 100), P (928, 100), P (414, 364) } },
        // A single window: no gap for an empty second column, so it fits left at 1086.
        { "one, left of the anchor", R (1500, 100, 300, 400), { { 400, 200 } }, screen, P (1500, 100),
          { P (1086, 100) } },
        { "left of the anchor when the right is full", R (1200, 0, 300, 400), three, screen, P (1200, 0),
          { P (372, 0), P (886, 0), P (372, 264) } },
        // Fits neither side, but anchor and block fit side by side: the anchor moves left.
        { "anchor moved to the left edge", R (300, 50, 300, 400), { { 400, 200 }, { 300, 250 } }, R (0, 0, 1100, 800),
          P (0, 50), { P (314, 50), P (728, 50) } },
        // Not even that: the block goes to the left edge over the anchor.
        { "block over the anchor", R (300, 50, 300, 400), { { 400, 200 }, { 300, 250 } }, R (0, 0, 1000, 800),
          P (300, 50), { P (0, 50), P (414, 50) } },
        { "anchor pulled into the area first", R (-50, 900, 300, 400), { { 400, 200 } }, screen, P (0, 680),
          { P (314, 680) } },
        { "block kept inside vertically", R (100, 100, 300, 400), std::vector<P> (6, P (300, 400)), screen, P (100, 100),
          { P (414, 0), P (728, 0), P (414, 414), P (728, 414), P (414, 828), P (728, 828) } },
        { "nothing to dock", R (100, 100, 300, 400), {}, screen, P (100, 100), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto placement = computeDockPlacement (c.anchor, c.sizes, c.area);
        EXPECT_EQ (placement.anchorPosition, c.expectedAnchor);
        EXPECT_EQ (placement.windowPositions, c.expectedWindows);
    }
}
