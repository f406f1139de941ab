#pragma once

#include <cstdint>

namespace talvor::platform
{
/** While one lives, this process holds a JACK client of its own on the default server (when
    one runs). JACK's client library maps the server's port tables for the first client of a
    process and reads them page by page, and unmaps them when the last client closes: without
    a client held, every temporary client (each device scan and each device probe opens one)
    pays for that again, a tenth of a second of processor time apiece. Does nothing where
    JACK's library or server is missing. Loads JACK's library once and keeps it loaded for
    the life of the process. Any thread; each one stands alone. */
class JackClientHold
{
public:
    JackClientHold();
    ~JackClientHold();

    JackClientHold (const JackClientHold&) = delete;
    JackClientHold& operator= (const JackClientHold&) = delete;

    bool isHolding() const noexcept { return client != nullptr; }

private:
    void* client = nullptr;
    uint64_t lossesBefore = 0; // JackServerLoss::numSeen() as it opened
};
} // namespace talvor::platform
