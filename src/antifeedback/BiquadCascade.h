#pragma once

#include <array>

namespace talvor
{
/** Biquads in series (transposed direct form II, double precision) run over a piece of
    float samples. Per stage and sample the arithmetic is that of filtering the stages one
    after the other:
        y = b0 x + z1;  z1 = b1 x - a1 y + z2;  z2 = b2 x - a2 y.
    The stages work side by side in vector lanes: at step t stage k filters sample t - k,
    taking what stage k - 1 made for that sample one step earlier, so the recursions of
    the stages overlap instead of waiting on each other. Long cascades run in groups of
    stages (as many as the vector registers hold), each group over the whole piece, the
    samples kept in double precision between groups.

    After the piece every state value that is not finite or below 1e-25 in magnitude is
    set to 0. At most maxStages stages; nothing allocates. Audio thread only. */
class BiquadCascade
{
public:
    static constexpr int maxStages = 28;

    struct Stage
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
    };

    void clear() noexcept { count = 0; }

    /** Appends a stage after the others (ignored once maxStages are held). */
    void add (const Stage& stage) noexcept
    {
        if (count < maxStages)
            stages[(std::size_t) count++] = stage;
    }

    int size() const noexcept { return count; }
    const Stage& getStage (int k) const noexcept { return stages[(std::size_t) k]; }

    /** Filters n samples in place through every stage; the stages keep their new state. */
    void process (float* samples, int n) noexcept;

private:
    int count = 0;
    std::array<Stage, maxStages> stages {};
};
} // namespace talvor
