#pragma once

namespace talvor::test
{
/** Waits, running the message loop, until the program has handled every event the X server
    sent it up to now (focus changes, exposures, ...); false if that takes longer than the
    time given or there is no display. */
bool handleWindowEventsSentSoFar (int timeoutMs = 10000);
} // namespace talvor::test
