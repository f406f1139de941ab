#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace talvor::dsp
{
/** Pink noise for the reference channel (Voss-McCartney, 16 rows over a 32-bit xorshift).
    Always starts from the same seed, so the reference signal is the same on every start. */
class PinkNoise
{
public:
    static constexpr uint32_t seed = 0x9E3779B9u;
    static constexpr int numRows = 16;

    PinkNoise() noexcept;

    /** The next sample, within -1..+1. */
    double next() noexcept;

private:
    double white() noexcept;

    uint32_t state = seed;
    uint16_t counter = 0;
    std::array<double, numRows> rows {};
    double sum = 0.0;
};
} // namespace talvor::dsp
