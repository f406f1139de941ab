#pragma once

#include <string>

namespace talvor::test
{
/** Gives the calling process, and every process it starts from now on, a JACK metadata
    database of its own: the process moves into a mount namespace of its own in which an empty
    tmpfs covers JACK's shared database folder (/dev/shm/jack_db-<uid>). The rest of /dev/shm
    stays shared, so JACK servers and clients still find each other.

    JACK's client library offers no setting for that folder, and a JACK client killed while it
    attaches the database there can leave it locked: every later JACK client open of the user
    then waits for good, on the whole machine. A test process starts with its own database, so
    that what one test (or a program it started, crashed or killed) does to it stays within
    that test; the programs the tests start get one each too (AppProcess), so that one killed
    in the middle of a JACK client open holds up nothing else. The database vanishes with the
    last process of its namespace.

    Needs the right to make a mount namespace (root, or a user namespace where the system lets
    unprivileged users make one). Call it while the process has a single thread (at the start of
    main, or in a child right after fork): it makes only async-signal-safe calls. Returns
    0, or the errno of the step that failed (the database is then still the machine's). */
int giveOwnJackMetadata() noexcept;

/** Whether this process has a JACK metadata database of its own (giveOwnJackMetadata). */
bool hasOwnJackMetadata();

/** Leaves this process's own JACK metadata database locked as a JACK client killed at the
    wrong moment leaves it: jack_lsp (with no server to find) is killed with SIGKILL the moment
    it opens the database file itself (metadata.db), while it holds the database's lock. Then a
    jack_lsp started afterwards must not answer. Refuses (never touching it) when the database
    is the machine's. Empty when it is locked; otherwise why not. */
std::string lockOwnJackMetadataAsAKilledClientLeavesIt();
} // namespace talvor::test
