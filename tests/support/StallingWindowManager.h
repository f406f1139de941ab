#pragma once

// A window manager of the test's own for a display without one: it manages nothing and
// draws no frames; it only carries out what windows ask for (moves, sizes, mapping), and it
// stalls as a busy window manager on a loaded machine does. The first request of each new
// window is carried out at once (or, if asked, every request until the first that changes
// the window's size); the window's later requests wait until a stall has passed and are
// then carried out in their order.

#include <atomic>
#include <thread>

namespace talvor::test
{
class StallingWindowManager
{
public:
    /** When a new window's stall begins: after its first request, or after its first request
        that changes its size (those that change nothing, or only its place, go through at
        once before it). */
    enum class StallFrom
    {
        firstRequest,
        firstResize
    };

    explicit StallingWindowManager (int stallMs, StallFrom from = StallFrom::firstRequest);
    ~StallingWindowManager();

    /** Takes the display's screen; false when another window manager has it or there is
        no display. */
    bool start();

    /** True while requests are held back. */
    bool isHolding() const noexcept { return holding.load(); }

    /** The number of requests carried out so far. */
    int getNumCarriedOut() const noexcept { return carriedOut.load(); }

private:
    void run (void* display);

    const int stallMs;
    const StallFrom stallFrom;
    std::thread thread;
    std::atomic<bool> stop { false }, holding { false };
    std::atomic<int> carriedOut { 0 };
};
} // namespace talvor::test
