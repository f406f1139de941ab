#pragma once

// A window manager of the test's own for a display without one: it manages nothing and
// draws no frames; it only carries out what windows ask for (moves, sizes, mapping), and it
// stalls as a busy window manager on a loaded machine does. The first request of each new
// window is carried out at once; the window's later requests wait until a stall has passed
// and are then carried out in their order.

#include <atomic>
#include <thread>

namespace talvor::test
{
class StallingWindowManager
{
public:
    explicit StallingWindowManager (int stallMs);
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
    std::thread thread;
    std::atomic<bool> stop { false }, holding { false };
    std::atomic<int> carriedOut { 0 };
};
} // namespace talvor::test
