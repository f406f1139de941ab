/*
 * Draws twenty small line pictograms by describing each one in unit coordinates of a square and
 * mapping them to pixels through Frame. drawIcon centres the largest square that fits the area,
 * derives a stroke width and a knock-out width from its side, and switches on the kind. The
 * helpers build polylines and arcs and stroke or fill them only when they are not empty. Most
 * shapes use the caller's colour; the remove and done pictograms fill a disc first and then switch
 * to the background colour to paint a cross or tick over it.
 */
#include "ui/kit/Icons.h"

#include "ui/kit/Palette.h"

#include <cmath>
#include <initializer_list>

namespace talvor::ui
{
namespace
{
/** Maps unit coordinates of the icon square to pixels. */
struct Frame
{
    // The square's top-left corner and its side in pixels; unit coordinates from 0 to 1 span the
    // side.
    float left, top, side;

    // Example: left 10, top 20, side 16 maps (0.5, 0.25) to (18, 24).
    juce::Point<float> p (float a, float b) const { return { left + a * side, top + b * side }; }
    float len (float fraction) const { return fraction * side; }
    // Position and size are all fractions of the side, so box (0.1, 0.1, 0.8, 0.8) on a 20 px side
    // is a 16 px square inset by 2 px.
    juce::Rectangle<float> box (float a, float b, float w, float h) const { return { left + a * side, top + b * side, w * side, h * side }; }
};

// Builds one subpath through the unit points in the given order; closed joins the last point back
// to the first. An empty list gives an empty path.
juce::Path polyline (const Frame& f, std::initializer_list<juce::Point<float>> points, bool closed = false)
{
    juce::Path path;
    bool first = true;
    for (auto pt : points)
    {
        const auto q = f.p (pt.x, pt.y);
        // The first point starts the subpath, and each later point adds a line to it.
        if (first)
            path.startNewSubPath (q);
        else
            path.lineTo (q);
        first = false;
    }
    if (closed)
        path.closeSubPath();
    return path;
}

// Curved joints and rounded ends keep thick strokes at small sizes free of sharp corners; an empty
// path is skipped.
void stroke (juce::Graphics& g, const juce::Path& path, float width)
{
    if (path.isEmpty())
        return;
    g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void fill (juce::Graphics& g, const juce::Path& path)
{
    if (! path.isEmpty())
        g.fillPath (path);
}

// Angles are radians clockwise from twelve o'clock, as addCentredArc takes them; the true argument
// starts a new subpath at the arc's first point.
juce::Path arcPath (float cx, float cy, float r, float from, float to)
{
    juce::Path path;
    path.addCentredArc (cx, cy, r, r, 0.0f, from, to, true);
    return path;
}
} // namespace

void drawIcon (juce::Graphics& g, IconKind kind, juce::Rectangle<float> area, juce::Colour colour)
{
    g.setColour (colour);
    // The colour is set before the range check, so an unknown kind or an empty clip still leaves
    // it changed while drawing nothing.
    if (kind < 0 || kind > 19 || g.getClipBounds().isEmpty())
        return;
    const float d = juce::jmin (area.getWidth(), area.getHeight());
    // The negated comparison also returns for a NaN size, not only for zero or negative sizes.
    if (! (d > 0.0f))
        return;

    // Centres the square along the longer side: a 40 x 24 area gives d = 24 and a left edge 8 px
    // right of the area's x.
    const Frame f { area.getX() + (area.getWidth() - d) / 2.0f, area.getY() + (area.getHeight() - d) / 2.0f, d };
    // Stroke width is 9 % of the side with a 1.2 px floor: a 10 px icon gets 1.2 px instead of
    // 0.9, and a 40 px icon gets 3.6 px.
    const float s = juce::jmax (0.09f * d, 1.2f);
    // Wider than the stroke so the cross or tick painted over a filled disc stays readable.
    const float knockOut = juce::jmax (0.11f * d, 1.3f);

    switch (kind)
    {
        case 0: // refresh
        {
            const auto c = f.p (0.5f, 0.5f);
            const float r = f.len (0.36f);
            // The two arcs leave one gap at the top and one at the bottom, where the arrow heads
            // sit.
            stroke (g, arcPath (c.x, c.y, r, 0.35f, 2.8f), s);
            stroke (g, arcPath (c.x, c.y, r, 3.5f, 5.95f), s);
            const float a = f.len (0.14f);
            // The arc point at angle t is (cx + r sin t, cy - r cos t), matching addCentredArc's
            // clockwise-from-top angles, so each head lands on its arc's end.
            const juce::Point<float> P (c.x + r * std::sin (2.8f), c.y - r * std::cos (2.8f));
            const juce::Point<float> Q (c.x + r * std::sin (5.95f), c.y - r * std::cos (5.95f));
            juce::Path heads;
            // The first head's apex lies below P and the second's above Q, following each arc's
            // clockwise direction at its end.
            heads.addTriangle (P.x - a, P.y - 0.2f * a, P.x + a, P.y - 0.2f * a, P.x, P.y + a);
            heads.addTriangle (Q.x - a, Q.y + 0.2f * a, Q.x + a, Q.y + 0.2f * a, Q.x, Q.y - a);
            fill (g, heads);
            break;
        }
        case 1: // circled cross
            g.drawEllipse (f.box (0.1f, 0.1f, 0.8f, 0.8f), s);
            stroke (g, polyline (f, { { 0.35f, 0.35f }, { 0.65f, 0.65f } }), s);
            stroke (g, polyline (f, { { 0.65f, 0.35f }, { 0.35f, 0.65f } }), s);
            break;
        case 2: // list
        {
            g.drawRoundedRectangle (f.box (0.08f, 0.16f, 0.84f, 0.68f), f.len (0.08f), s);
            const float dot = 1.2f * s;
            for (float y : { 0.38f, 0.5f, 0.62f })
            {
                // Only the x of the first point and the y of the second are used: a dot 1.2 stroke
                // widths wide at x 0.25, centred on each row.
                g.fillEllipse (f.p (0.25f, 0.0f).x, f.p (0.0f, y).y - dot / 2.0f, dot, dot);
                stroke (g, polyline (f, { { 0.38f, y }, { 0.75f, y } }), s);
            }
            break;
        }
        case 3: // load
        {
            juce::Path path = polyline (f, { { 0.5f, 0.12f }, { 0.5f, 0.62f } });
            path.addPath (polyline (f, { { 0.32f, 0.45f }, { 0.5f, 0.63f }, { 0.68f, 0.45f } }));
            path.addPath (polyline (f, { { 0.3f, 0.4f }, { 0.15f, 0.4f }, { 0.15f, 0.88f }, { 0.85f, 0.88f }, { 0.85f, 0.4f }, { 0.7f, 0.4f } }));
            stroke (g, path, s);
            break;
        }
        case 4: // save
            stroke (g, polyline (f, { { 0.12f, 0.12f }, { 0.72f, 0.12f }, { 0.88f, 0.28f }, { 0.88f, 0.88f }, { 0.12f, 0.88f } }, true), s);
            // The two inner rectangles use 0.8 of the stroke width so they read as lighter than
            // the outline.
            g.drawRect (f.box (0.3f, 0.12f, 0.36f, 0.24f), 0.8f * s);
            g.drawRect (f.box (0.26f, 0.56f, 0.48f, 0.32f), 0.8f * s);
            break;
        case 5: // loudspeaker
            g.drawRoundedRectangle (f.box (0.2f, 0.08f, 0.6f, 0.84f), f.len (0.08f), s);
            g.drawEllipse (f.box (0.36f, 0.44f, 0.28f, 0.28f), s);
            g.fillEllipse (f.box (0.46f, 0.2f, 0.08f, 0.08f));
            break;
        case 6: // settings (three sliders)
        {
            const float ys[] = { 0.26f, 0.50f, 0.74f };
            const float ks[] = { 0.35f, 0.62f, 0.45f };
            for (int j = 0; j < 3; ++j)
                g.fillRoundedRectangle (f.box (ks[j] - 0.06f, ys[j] - 0.09f, 0.12f, 0.18f), f.len (0.03f));
            for (float y : ys)
                stroke (g, polyline (f, { { 0.1f, y }, { 0.9f, y } }), s);
            break;
        }
        case 7: // waveform with magnifier
        {
            const float lengths[] = { 0.2f, 0.45f, 0.7f, 0.35f, 0.55f, 0.25f };
            for (int i = 0; i < 6; ++i)
            {
                // Six bars 0.13 apart from x 0.12 to 0.77, each centred on the middle row with its
                // own length.
                const float x = 0.12f + 0.13f * (float) i;
                stroke (g, polyline (f, { { x, 0.5f - lengths[i] / 2.0f }, { x, 0.5f + lengths[i] / 2.0f } }), s);
            }
            g.drawEllipse (f.box (0.58f, 0.52f, 0.26f, 0.26f), s);
            stroke (g, polyline (f, { { 0.8f, 0.74f }, { 0.94f, 0.9f } }), s);
            break;
        }
        case 8: // play
            fill (g, polyline (f, { { 0.25f, 0.15f }, { 0.25f, 0.85f }, { 0.85f, 0.5f } }, true));
            break;
        case 9: // stop
            g.fillRoundedRectangle (f.box (0.2f, 0.2f, 0.6f, 0.6f), f.len (0.06f));
            break;
        case 10: // chevron left
            stroke (g, polyline (f, { { 0.62f, 0.2f }, { 0.35f, 0.5f }, { 0.62f, 0.8f } }), s);
            break;
        case 11: // chevron right
            stroke (g, polyline (f, { { 0.38f, 0.2f }, { 0.65f, 0.5f }, { 0.38f, 0.8f } }), s);
            break;
        case 12: // remove: disc with a knocked-out cross
        {
            g.fillEllipse (f.box (0.06f, 0.06f, 0.88f, 0.88f));
            juce::Path cross = polyline (f, { { 0.34f, 0.34f }, { 0.66f, 0.66f } });
            cross.addPath (polyline (f, { { 0.66f, 0.34f }, { 0.34f, 0.66f } }));
            // The cross is painted in the background colour over the disc, not cut through it, and
            // that colour stays set after the call.
            g.setColour (colours::background);
            stroke (g, cross, knockOut);
            break;
        }
        case 13: // undo
        {
            juce::Path path;
            path.startNewSubPath (f.p (0.3f, 0.35f));
            path.lineTo (f.p (0.6f, 0.35f));
            // The curve bows out to x 0.9, turning the top line back into the lower one.
            path.cubicTo (f.p (0.9f, 0.35f), f.p (0.9f, 0.8f), f.p (0.6f, 0.8f));
            path.lineTo (f.p (0.35f, 0.8f));
            // The arrow head is added as a separate subpath at the top line's left end.
            path.addPath (polyline (f, { { 0.45f, 0.2f }, { 0.28f, 0.35f }, { 0.45f, 0.5f } }));
            stroke (g, path, s);
            break;
        }
        case 14: // copy
            g.drawRoundedRectangle (f.box (0.3f, 0.1f, 0.52f, 0.62f), f.len (0.06f), s);
            g.drawRoundedRectangle (f.box (0.16f, 0.28f, 0.52f, 0.62f), f.len (0.06f), s);
            break;
        case 15: // insert
        {
            juce::Path path;
            for (float y : { 0.25f, 0.45f, 0.65f, 0.85f })
                path.addPath (polyline (f, { { y == 0.45f ? 0.45f : 0.12f, y }, { 0.88f, y } }));
            path.addPath (polyline (f, { { 0.12f, 0.36f }, { 0.3f, 0.45f }, { 0.12f, 0.54f } }));
            stroke (g, path, s);
            break;
        }
        case 16: // bin
        {
            juce::Path path = polyline (f, { { 0.15f, 0.25f }, { 0.85f, 0.25f } });
            path.addPath (polyline (f, { { 0.38f, 0.25f }, { 0.4f, 0.12f }, { 0.6f, 0.12f }, { 0.62f, 0.25f } }));
            path.addPath (polyline (f, { { 0.24f, 0.25f }, { 0.3f, 0.9f }, { 0.7f, 0.9f }, { 0.76f, 0.25f } }));
            stroke (g, path, s);
            break;
        }
        case 17: // add
            g.drawEllipse (f.box (0.1f, 0.1f, 0.8f, 0.8f), s);
            stroke (g, polyline (f, { { 0.5f, 0.32f }, { 0.5f, 0.68f } }), s);
            stroke (g, polyline (f, { { 0.32f, 0.5f }, { 0.68f, 0.5f } }), s);
            break;
        case 18: // done: disc with a knocked-out tick
            g.fillEllipse (f.box (0.06f, 0.06f, 0.88f, 0.88f));
            g.setColour (colours::background);
            stroke (g, polyline (f, { { 0.3f, 0.52f }, { 0.45f, 0.66f }, { 0.7f, 0.36f } }), knockOut);
            break;
        case 19: // search
            g.drawEllipse (f.box (0.12f, 0.12f, 0.52f, 0.52f), s);
            stroke (g, polyline (f, { { 0.58f, 0.58f }, { 0.88f, 0.88f } }), s);
            break;
        default:
            break;
    }
}
} // namespace talvor::ui
