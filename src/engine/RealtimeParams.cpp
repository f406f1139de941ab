/*
 * Holds the constant-power pan law and the two steps of the parameter hand-over: publishing a new
 * set and clearing the published one.
 */
#include "engine/RealtimeParams.h"

#include "engine/Retirer.h"

#include <cmath>

namespace talvor
{
void panGains (double pan, double& leftGain, double& rightGain) noexcept
{
    const double angle = (pan + 1.0) * juce::MathConstants<double>::pi / 4.0;
    leftGain = std::cos (angle);
    rightGain = std::sin (angle);
}

PublishedParams::~PublishedParams()
{
    clear();
}

void PublishedParams::publish (std::unique_ptr<RealtimeParams> next, Retirer& retirer)
{
    // The new pointer is stored before the replaced set goes to the retirer, so the audio thread
    // never loads a set that has been handed over for deletion.
    current.store (next.get(), std::memory_order_release);

    if (owned != nullptr)
    {
        auto* old = owned.release();
        retirer.retire ([old] { delete old; }, 0);
    }

    owned = std::move (next);
}

void PublishedParams::clear() noexcept
{
    current.exchange (nullptr, std::memory_order_seq_cst);
    owned.reset();
}
} // namespace talvor
