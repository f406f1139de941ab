/*
 * Makes pink noise by summing 16 rows of white noise from an xorshift generator, row k refreshed
 * whenever bit k of a counter changes, plus one fresh white sample per call.
 */
#include "engine/PinkNoise.h"

namespace talvor::dsp
{
PinkNoise::PinkNoise() noexcept
{
    for (auto& row : rows)
    {
        row = white();
        sum += row;
    }
}

double PinkNoise::white() noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Dividing by 2^32 - 1 maps the state to 0..1, then to -1..+1.
    return (double) state / 4294967295.0 * 2.0 - 1.0;
}

double PinkNoise::next() noexcept
{
    const uint16_t old = counter;
    counter = (uint16_t) (old + 1);
    const uint16_t changed = (uint16_t) (old ^ counter);

    for (int k = 0; k < numRows; ++k)
    {
        if ((changed & (1u << k)) != 0)
        {
            const double w = white();
            sum += w - rows[(std::size_t) k];
            rows[(std::size_t) k] = w;
        }
    }

    // From counter 3 to 4 bits 0 to 2 change, so rows 0 to 2 are redrawn; dividing by 17 keeps the
    // result within -1..+1.
    return (white() + sum) / (double) (numRows + 1);
}
} // namespace talvor::dsp
