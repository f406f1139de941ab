/*
 * Serves the logical UI families from TrueType files embedded in the program. faceIndexFor maps a
 * family and style to one embedded face. The Registry loads each face and its Coverage on first
 * use. typefaceFor wraps the face in a MappedTypeface, which sends each character the face lacks
 * to DejaVu Sans, and caches that wrapper per family and style. Coverage reads the file's format-4
 * cmap directly, so the choice between faces rests on the font file alone. Registry state is
 * guarded by one lock, and the Coverage objects it owns live as long as the program, so the raw
 * pointer each MappedTypeface keeps stays valid.
 */
#include "ui/kit/FontFaces.h"

#include "TalvorFontData.h"

#include <array>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace talvor::ui::fontfaces
{
namespace
{
/** One embedded TrueType file. */
struct EmbeddedFace
{
    const char* data;
    int size;
    const char* family;
    const char* style;
};

// The order must match the rows of embeddedFaces(), since an index picks both a row there and a
// slot in the Registry arrays; numFaces sizes all of them.
enum FaceIndex
{
    openSansRegular,
    openSansSemibold,
    openSansBold,
    openSansExtraBold,
    dejaVuSansMono,
    dejaVuSansMonoBold,
    dejaVuSans,
    numFaces
};

const std::array<EmbeddedFace, numFaces>& embeddedFaces()
{
    static const std::array<EmbeddedFace, numFaces> faces { {
        { TalvorFontData::OpenSansRegular_ttf,    TalvorFontData::OpenSansRegular_ttfSize,    "Open Sans",        "Regular" },
        { TalvorFontData::OpenSansSemibold_ttf,   TalvorFontData::OpenSansSemibold_ttfSize,   "Open Sans",        "Semibold" },
        { TalvorFontData::OpenSansBold_ttf,       TalvorFontData::OpenSansBold_ttfSize,       "Open Sans",        "Bold" },
        { TalvorFontData::OpenSansExtraBold_ttf,  TalvorFontData::OpenSansExtraBold_ttfSize,  "Open Sans",        "ExtraBold" },
        { TalvorFontData::DejaVuSansMono_ttf,     TalvorFontData::DejaVuSansMono_ttfSize,     "DejaVu Sans Mono", "Book" },
        { TalvorFontData::DejaVuSansMonoBold_ttf, TalvorFontData::DejaVuSansMonoBold_ttfSize, "DejaVu Sans Mono", "Bold" },
        { TalvorFontData::DejaVuSans_ttf,         TalvorFontData::DejaVuSans_ttfSize,         "DejaVu Sans",      "Book" },
    } };
    return faces;
}

/** Which Basic Multilingual Plane characters a TrueType file maps to a glyph, read from
    its format-4 Unicode cmap subtable. A file without one covers nothing (so every
    character goes to the fallback face, which is safe). */
class Coverage
{
public:
    // Reads only big-endian fields through u16, which yields 0 for any read outside [0, size). A
    // truncated or damaged file therefore ends the loops early (zero tables, zero segments)
    // instead of reading past the buffer.
    Coverage (const char* data, int size)
    {
        const auto* bytes = reinterpret_cast<const juce::uint8*> (data);
        const auto u16 = [&] (int at) -> int
        {
            return (at >= 0 && at + 2 <= size) ? ((int) bytes[at] << 8) | bytes[at + 1] : 0;
        };
        const auto u32 = [&] (int at) -> juce::int64
        {
            return ((juce::int64) u16 (at) << 16) | u16 (at + 2);
        };

        // Table directory: find 'cmap'.
        const int numTables = u16 (4);
        juce::int64 cmap = -1;
        for (int i = 0; i < numTables; ++i)
        {
            // The table directory starts after the 12-byte offset table; each 16-byte record holds
            // tag, checksum, offset and length, so the table's offset sits 8 bytes into the
            // record.
            const int rec = 12 + 16 * i;
            if (rec + 16 > size)
                break;
            if (std::memcmp (bytes + rec, "cmap", 4) == 0)
                cmap = u32 (rec + 8);
        }
        if (cmap < 0 || cmap >= size)
            return;

        // Prefer Windows Unicode BMP (3,1), else any Unicode platform (0,x) subtable.
        const int base = (int) cmap;
        const int numSub = u16 (base + 2);
        juce::int64 sub = -1;
        for (int i = 0; i < numSub; ++i)
        {
            const int rec = base + 4 + 8 * i;
            const int platform = u16 (rec), encoding = u16 (rec + 2);
            // Subtable offsets count from the start of the cmap table. Only subtables whose first
            // field reads 4 are kept, so other formats are skipped.
            const auto offset = base + u32 (rec + 4);
            if (offset >= size || u16 ((int) offset) != 4)
                continue;
            if (platform == 3 && encoding == 1)
            {
                sub = offset;
                break;
            }
            // A platform-0 match is kept only if none was found before, and the scan keeps going,
            // so a later (3,1) record still replaces it.
            if (platform == 0 && sub < 0)
                sub = offset;
        }
        if (sub < 0)
            return;

        const int t = (int) sub;
        // The header stores twice the segment count; for example, 8 gives 4 segments. The end
        // codes then start at t+14, the start codes at t+24 (2 extra bytes skip the reserved pad),
        // the deltas at t+32 and the range offsets at t+40.
        const int segCount = u16 (t + 6) / 2;
        const int endCodes = t + 14;
        const int startCodes = endCodes + 2 * segCount + 2;
        const int deltas = startCodes + 2 * segCount;
        const int rangeOffsets = deltas + 2 * segCount;

        for (int s = 0; s < segCount; ++s)
        {
            const int end = u16 (endCodes + 2 * s);
            const int start = u16 (startCodes + 2 * s);
            const int delta = u16 (deltas + 2 * s);
            const int rangeOffsetAt = rangeOffsets + 2 * s;
            const int rangeOffset = u16 (rangeOffsetAt);

            // The bound below 0xffff leaves out the final 0xFFFF sentinel segment, so that segment
            // adds nothing.
            for (int c = start; c <= end && c < 0xffff; ++c)
            {
                int glyph = 0;
                if (rangeOffset == 0)
                {
                    // The delta is added modulo 65536. For example, c = 0x41 with delta 0xFFE3
                    // gives glyph 0x24.
                    glyph = (c + delta) & 0xffff;
                }
                else
                {
                    // A non-zero range offset counts bytes from its own entry in the range-offset
                    // array. The glyph index is read there and shifted by the delta only when it
                    // is not 0, because 0 means the character has no glyph.
                    const int at = rangeOffsetAt + rangeOffset + 2 * (c - start);
                    glyph = u16 (at);
                    if (glyph != 0)
                        glyph = (glyph + delta) & 0xffff;
                }
                if (glyph != 0)
                    covered.set ((size_t) c);
            }
        }
    }

    bool contains (juce::juce_wchar c) const noexcept
    {
        return c >= 0 && c < 0x10000 && covered.test ((size_t) c);
    }

private:
    std::bitset<0x10000> covered;
};

/** A face that draws each character from its primary face when that face has it, else
    from the fallback face. Glyph numbers of both faces are the characters themselves. */
class MappedTypeface final : public juce::Typeface
{
public:
    // primaryCoverage is not owned: it points into the Registry, which outlives every face. A null
    // fallback (DejaVu Sans itself) or a null coverage keeps every character on the primary face.
    MappedTypeface (const juce::String& name, const juce::String& style,
                    juce::Typeface::Ptr primaryFace, const Coverage* primaryCoverage,
                    juce::Typeface::Ptr fallbackFace)
        : juce::Typeface (name, style),
          primary (std::move (primaryFace)),
          coverage (primaryCoverage),
          fallback (std::move (fallbackFace))
    {
    }

    // Metrics come from the primary face alone, so line height stays fixed whatever characters
    // fall back.
    float getAscent() const override                 { return primary->getAscent(); }
    float getDescent() const override                { return primary->getDescent(); }
    float getHeightToPointsFactor() const override   { return primary->getHeightToPointsFactor(); }

    float getStringWidth (const juce::String& text) override
    {
        float width = 0.0f;
        // Each run is measured by the face that draws it, so a fallback glyph adds its own width.
        forEachRun (text, [&] (juce::Typeface& face, const juce::String& run) { width += face.getStringWidth (run); });
        return width;
    }

    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override
    {
        // xOffsets holds one more entry than glyphs: a leading 0, then the end of each glyph. Each
        // run's offsets are relative to the run's own start, so they are shifted by x, the width
        // of the runs before it. The run's own leading 0 is skipped because the previous end
        // already stands for it. For example, runs of width 10 and 6 give ends at 10 and then 16.
        xOffsets.add (0.0f);
        float x = 0.0f;
        forEachRun (text, [&] (juce::Typeface& face, const juce::String& run)
        {
            juce::Array<int> runGlyphs;
            juce::Array<float> runOffsets;
            face.getGlyphPositions (run, runGlyphs, runOffsets);
            for (int i = 0; i < runGlyphs.size(); ++i)
            {
                glyphs.add (runGlyphs.getUnchecked (i));
                xOffsets.add (x + runOffsets[i + 1]);
            }
            x += runOffsets[runGlyphs.size()];
        });
    }

    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override
    {
        // Glyph numbers are the characters themselves, so the same number selects the face and the
        // glyph inside it.
        return faceFor ((juce::juce_wchar) glyphNumber).getOutlineForGlyph (glyphNumber, path);
    }

    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override
    {
        return faceFor ((juce::juce_wchar) glyphNumber).getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
    }

private:
    juce::Typeface& faceFor (juce::juce_wchar c) const
    {
        // Characters below 0x20 always stay with the primary face, so control characters never
        // split a run.
        if (fallback == nullptr || coverage == nullptr || coverage->contains (c) || c < 0x20)
            return *primary;
        return *fallback;
    }

    template <typename Fn>
    void forEachRun (const juce::String& text, Fn&& fn) const
    {
        // Splits the text into the longest runs drawn by one face and calls fn once per run, in
        // order. Empty text makes no call.
        auto p = text.getCharPointer();
        while (! p.isEmpty())
        {
            auto start = p;
            auto* face = &faceFor (*p);
            while (! p.isEmpty() && &faceFor (*p) == face)
                ++p;
            fn (*face, juce::String (start, p));
        }
    }

    juce::Typeface::Ptr primary;
    const Coverage* coverage;
    juce::Typeface::Ptr fallback;
};

struct Registry
{
    juce::CriticalSection lock;
    std::array<juce::Typeface::Ptr, numFaces> raw;
    std::array<std::unique_ptr<Coverage>, numFaces> coverage;
    std::map<std::pair<juce::String, juce::String>, juce::Typeface::Ptr> mapped;

    // Loads the face and reads its coverage on first request. The caller must hold lock, which
    // typefaceFor does.
    juce::Typeface::Ptr rawFace (int index)
    {
        if (raw[(size_t) index] == nullptr)
        {
            const auto& f = embeddedFaces()[(size_t) index];
            raw[(size_t) index] = juce::Typeface::createSystemTypefaceFor (f.data, (size_t) f.size);
            coverage[(size_t) index] = std::make_unique<Coverage> (f.data, f.size);
        }
        return raw[(size_t) index];
    }
};

Registry& registry()
{
    static Registry r;
    return r;
}

/** The embedded face for a logical family and style, or -1. */
int faceIndexFor (const juce::String& family, const juce::String& style)
{
    // Family names must match exactly, while styles are compared ignoring case. Any style that is
    // not listed falls to the regular face of that family.
    if (family == "Segoe UI")
    {
        if (style.equalsIgnoreCase ("Semibold"))
            return openSansSemibold;
        if (style.equalsIgnoreCase ("Bold"))
            return openSansBold;
        if (style.equalsIgnoreCase ("Black"))
            return openSansExtraBold;
        return openSansRegular;
    }
    if (family == "Cascadia Mono" || family == "Consolas")
    {
        if (style.equalsIgnoreCase ("Bold") || style.equalsIgnoreCase ("SemiBold"))
            return dejaVuSansMonoBold;
        return dejaVuSansMono;
    }
    if (family == "Segoe UI Symbol")
        return dejaVuSans;
    return -1;
}
} // namespace

juce::Typeface::Ptr typefaceFor (const juce::String& family, const juce::String& style)
{
    const int index = faceIndexFor (family, style);
    if (index < 0)
        return nullptr;

    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    // The key uses the style as passed, so "bold" and "Bold" build separate but equal faces.
    auto key = std::make_pair (family, style);
    if (auto it = r.mapped.find (key); it != r.mapped.end())
        return it->second;

    auto primary = r.rawFace (index);
    // DejaVu Sans gets no fallback because it is the fallback itself; every other face loads it
    // here as well.
    juce::Typeface::Ptr fallback = index == dejaVuSans ? nullptr : r.rawFace (dejaVuSans);
    juce::Typeface::Ptr face = new MappedTypeface (family, style, primary, r.coverage[(size_t) index].get(), fallback);
    r.mapped[key] = face;
    return face;
}

void prepare()
{
    // Loads Open Sans Regular and, through it, DejaVu Sans.
    typefaceFor ("Segoe UI", "Regular");
}

void prepareWithoutInstalledFonts()
{
    // The framework builds its list of installed fonts when the first face is made, from
    // JUCE_FONT_PATH when that names any folder, else from every folder of the font
    // configuration. Named here is a path that is never a folder, for that moment only.
    constexpr const char* variable = "JUCE_FONT_PATH";
    const char* const before = std::getenv (variable);
    // The old value is copied before setenv, because setenv may invalidate the pointer that getenv
    // returned.
    const std::string kept = before != nullptr ? before : "";
    ::setenv (variable, "/dev/null", 1);
    prepare();
    if (before != nullptr)
        ::setenv (variable, kept.c_str(), 1);
    else
        ::unsetenv (variable);
}

juce::String describe (const juce::String& family, const juce::String& style)
{
    const int index = faceIndexFor (family, style);
    if (index < 0)
        return {};
    const auto& f = embeddedFaces()[(size_t) index];
    // Gives the embedded family and style, for example "Open Sans/Bold", not the logical name
    // asked for.
    return juce::String (f.family) + "/" + f.style;
}
} // namespace talvor::ui::fontfaces
