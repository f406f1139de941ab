// The MIDI hub on a scripted MIDI system: every open input delivers from a thread of its
// own through the hub's MIDI entry, and the hub's calls run on the real message loop.

#include <gtest/gtest.h>

#include "control/MidiHub.h"
#include "support/ScriptedMidiBackend.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace talvor
{
namespace
{
using test::ScriptedMidiSystem;
using Bytes = std::vector<juce::uint8>;

// Copies only the raw MIDI bytes into a vector, so received and expected messages compare as plain
// byte sequences in EXPECT_EQ and a mismatch prints the bytes.
Bytes bytesOf (const juce::MidiMessage& m)
{
    return Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize());
}

// Runs the JUCE message loop in 2 ms slices until `done` is true, returning false once `timeoutMs`
// has passed so callers can ASSERT on it; the hub's callbacks run on this loop, so the predicate
// sees nothing unless the loop is pumped here. If `done` is already true, nothing is pumped.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    // Absolute deadline on the high-resolution millisecond counter: a counter of 1000.0 with
    // `timeoutMs` 5000 gives 6000.0.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        // The deadline is checked only between slices, so a wait can run past it by about one
        // slice.
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}

// Lets queued message-loop work run for a fixed time; used after a wait has succeeded, so that
// late, unwanted deliveries arrive before the expectations look at what was received.
void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Builds a SysEx message of `length` payload bytes counting 0 to 127 and over again, so every
// payload byte stays below 128 and a long message still has varied content.
juce::MidiMessage sysEx (int length)
{
    std::vector<juce::uint8> data ((size_t) length);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (juce::uint8) (i % 128);
    return juce::MidiMessage::createSysExMessage (data.data(), (int) data.size());
}

/** What one client received, with the source each message came from. */
struct Received
{
    // Raw bytes in the order the callback ran; nothing records which input a message came from, so
    // the tests tell sources apart by the message contents.
    std::vector<Bytes> messages;
};

// Installs a callback for `client` that appends each message's bytes to `into`, which it captures
// by reference.
void record (MidiHub& hub, int client, Received& into)
{
    hub.setMessageCallback (client, [&into] (const juce::MidiMessage& m) { into.messages.push_back (bytesOf (m)); });
}

// Table-driven check of the static filter; each case carries its name, so a failure says which
// message went wrong. A note-on with velocity 0 is expected to be rejected together with the
// note-offs.
TEST (MidiHub, FilterKeepsOnlyNoteOnsMtcAndSysEx)
{
    const juce::uint8 noteOnRaw[] = { 0x90, 60, 100 };
    struct Case
    {
        const char* what;
        juce::MidiMessage message;
        bool passes;
    };
    const std::vector<Case> cases {
        { "note-on", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), true },
        { "note-on channel 16, velocity 1", juce::MidiMessage::noteOn (16, 0, (juce::uint8) 1), true },
        { "note-on velocity 0", juce::MidiMessage::noteOn (3, 60, (juce::uint8) 0), false },
        { "note-off", juce::MidiMessage::noteOff (1, 60, (juce::uint8) 64), false },
        { "MTC quarter frame", juce::MidiMessage::quarterFrame (3, 5), true },
        { "SysEx", sysEx (10), true },
        { "clock", juce::MidiMessage::midiClock(), false },
        { "active sensing", juce::MidiMessage (0xfe), false },
        { "start", juce::MidiMessage::midiStart(), false },
        { "song position", juce::MidiMessage::songPositionPointer (12), false },
        { "controller", juce::MidiMessage::controllerEvent (1, 64, 127), false },
        { "program change", juce::MidiMessage::programChange (1, 3), false },
        { "pitch wheel", juce::MidiMessage::pitchWheel (1, 9000), false },
        { "aftertouch", juce::MidiMessage::aftertouchChange (1, 60, 50), false },
        { "empty", juce::MidiMessage (noteOnRaw, 0), false },
    };
    // passesFilter is static, so no backend, thread or message loop is involved here.
    for (const auto& c : cases)
        EXPECT_EQ (MidiHub::passesFilter (c.message), c.passes) << c.what;
}

TEST (MidiHub, OnlyNoteOnsMtcAndSysExCrossToTheMessageThreadInOrder)
{
    ScriptedMidiSystem midi;
    midi.addDevice ("20-0", "Pedal");
    MidiHub hub (midi.createBackend());
    Received client0, client1;
    record (hub, 0, client0);
    record (hub, 1, client1);
    hub.setClientEnabled (0);
    hub.setClientEnabled (1);
    ASSERT_EQ (hub.getOpenInputs(), juce::StringArray ({ "20-0" }));

    // A clock and active-sensing flood with the wanted messages buried in it.
    std::vector<juce::MidiMessage> stream, expected;
    const auto bigSysEx = sysEx (64 * 1024);
    // 2000 rounds of clock plus active sensing give 4000 unwanted messages; every 100th round (20
    // times) adds a velocity-0 note-on, a note-off, a wanted note-on and a quarter frame. With the
    // final SysEx, the stream holds 4081 messages and `expected` holds 41.
    for (int i = 0; i < 2000; ++i)
    {
        stream.push_back (juce::MidiMessage::midiClock());
        stream.push_back (juce::MidiMessage (0xfe));
        if (i % 100 == 0)
        {
            // Velocity 0 here must be filtered out, while the channel cycles through 1 to 16 so
            // that every channel is tried.
            stream.push_back (juce::MidiMessage::noteOn (1 + (i / 100) % 16, i / 100, (juce::uint8) 0));
            stream.push_back (juce::MidiMessage::noteOff (1, i / 100, (juce::uint8) 0x40));
            // Velocity 1 + i / 100 runs from 1 to 20 and is never 0, so every one of these
            // note-ons passes.
            const auto on = juce::MidiMessage::noteOn (1 + (i / 100) % 16, i / 100, (juce::uint8) (1 + i / 100));
            const auto mtc = juce::MidiMessage::quarterFrame ((i / 100) % 8, i / 100 % 16);
            stream.push_back (on);
            stream.push_back (mtc);
            expected.push_back (on);
            expected.push_back (mtc);
        }
    }
    stream.push_back (bigSysEx);
    expected.push_back (bigSysEx);

    midi.send ("20-0", stream);
    ASSERT_TRUE (midi.waitUntilDelivered (10000));
    // Only client 1 is waited on; client 0 is compared too, because both receive the same
    // messages.
    ASSERT_TRUE (pumpUntil ([&] { return client1.messages.size() >= expected.size(); }, 5000));
    pumpFor (50);

    std::vector<Bytes> want;
    for (const auto& m : expected)
        want.push_back (bytesOf (m));
    EXPECT_EQ (client0.messages, want);
    EXPECT_EQ (client1.messages, want);
    // The delivered count is the full stream of 4081, filtered messages included: everything
    // reaches the hub's entry, and only the 41 wanted messages reach the clients.
    EXPECT_EQ (midi.getDeliveredCount(), (long long) stream.size());
}

TEST (MidiHub, ClientsFilterBySourceAndOpenOnlyWhatEnabledClientsWant)
{
    ScriptedMidiSystem midi;
    midi.addDevice ("24-0", "Keys");
    midi.addDevice ("20-0", "Pedal");
    midi.addDevice ("28-0", "Broken");
    // Opening 28-0 is scripted to fail, so the next lines check that the hub goes on without it.
    midi.setOpenFails ("28-0", true);

    MidiHub hub (midi.createBackend());
    EXPECT_TRUE (hub.getOpenInputs().isEmpty()) << "nothing is opened before a client is enabled";

    Received client0, client1;
    record (hub, 0, client0);
    record (hub, 1, client1);

    hub.setClientDevice (0, juce::String ("20-0"));
    EXPECT_TRUE (hub.getOpenInputs().isEmpty()) << "a filter alone opens nothing";
    hub.setClientEnabled (0);
    EXPECT_EQ (hub.getOpenInputs(), juce::StringArray ({ "20-0" }));

    // Changing the filter of an enabled client moves the input at once.
    hub.setClientDevice (0, juce::String ("24-0"));
    EXPECT_EQ (hub.getOpenInputs(), juce::StringArray ({ "24-0" }));
    // getOpenInputCount reports how many inputs are open now, while getOpenCount counts every open
    // so far; 20-0 was opened once, then closed by the move.
    EXPECT_EQ (midi.getOpenInputCount ("20-0"), 0);
    hub.setClientDevice (0, juce::String ("gone-0"));
    EXPECT_TRUE (hub.getOpenInputs().isEmpty());
    hub.setClientDevice (0, juce::String ("20-0"));
    EXPECT_EQ (hub.getOpenInputs(), juce::StringArray ({ "20-0" }));
    // Two opens of 20-0: one at the first enable and one when the filter came back to it.
    EXPECT_EQ (midi.getOpenCount ("20-0"), 2);

    // Enabling the unfiltered client opens every input that opens; the broken one is skipped.
    hub.setClientEnabled (1);
    EXPECT_EQ (hub.getOpenInputs(), juce::StringArray ({ "20-0", "24-0" }));
    hub.setClientEnabled (1); // already enabled: nothing changes
    // Both counts stay at 2: 20-0 was already open and stays open, and 24-0 was opened a second
    // time when client 1 was enabled, so growing the wanted set reopens nothing already open.
    EXPECT_EQ (midi.getOpenCount ("20-0"), 2);
    EXPECT_EQ (midi.getOpenCount ("24-0"), 2);

    const auto pedalNote = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90);
    const auto keysNote = juce::MidiMessage::noteOn (2, 61, (juce::uint8) 91);
    const auto keysMtc = juce::MidiMessage::quarterFrame (1, 2);
    midi.send ("20-0", pedalNote);
    // Each message is sent only after the previous one has arrived, so the order across two
    // separate inputs is fixed.
    ASSERT_TRUE (pumpUntil ([&] { return client1.messages.size() == 1; }, 5000));
    midi.send ("24-0", keysNote);
    ASSERT_TRUE (pumpUntil ([&] { return client1.messages.size() == 2; }, 5000));
    midi.send ("24-0", keysMtc);
    ASSERT_TRUE (pumpUntil ([&] { return client1.messages.size() == 3; }, 5000));
    pumpFor (30);

    // Client 0 is filtered to 20-0, so it gets the pedal note and nothing from the keys.
    EXPECT_EQ (client0.messages, std::vector<Bytes> ({ bytesOf (pedalNote) }));
    EXPECT_EQ (client1.messages, std::vector<Bytes> ({ bytesOf (pedalNote), bytesOf (keysNote), bytesOf (keysMtc) }));

    // Client 1 filtered to the keys; client 0 with an empty filter listens to everything.
    hub.setClientDevice (1, juce::String ("24-0"));
    hub.setClientDevice (0, juce::String());
    // The open set stays the same, because client 0, now unfiltered, still wants every input.
    EXPECT_EQ (hub.getOpenInputs(), juce::StringArray ({ "20-0", "24-0" }));
    client0.messages.clear();
    client1.messages.clear();
    midi.send ("20-0", pedalNote);
    // Waiting for the first message of client 0 is enough; the quarter frame sent next must also
    // reach it, and the wait on client 1 plus the 30 ms pump gives it time.
    ASSERT_TRUE (pumpUntil ([&] { return client0.messages.size() == 1; }, 5000));
    midi.send ("24-0", keysMtc);
    ASSERT_TRUE (pumpUntil ([&] { return client1.messages.size() == 1; }, 5000));
    pumpFor (30);
    EXPECT_EQ (client0.messages, std::vector<Bytes> ({ bytesOf (pedalNote), bytesOf (keysMtc) }));
    EXPECT_EQ (client1.messages, std::vector<Bytes> ({ bytesOf (keysMtc) }));
}

TEST (MidiHub, DisabledClientHearsNothing)
{
    ScriptedMidiSystem midi;
    midi.addDevice ("20-0", "Pedal");
    MidiHub hub (midi.createBackend());
    Received client0, client1;
    record (hub, 0, client0);
    record (hub, 1, client1);
    hub.setClientEnabled (0);

    // Both messages pass the filter, so client 1 hearing nothing can only come from it not being
    // enabled.
    midi.send ("20-0", { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1), juce::MidiMessage::quarterFrame (0, 0) });
    ASSERT_TRUE (pumpUntil ([&] { return client0.messages.size() == 2; }, 5000));
    pumpFor (30);
    EXPECT_TRUE (client1.messages.empty());
}

TEST (MidiHub, InputsWithoutANameAreCalledMidiSource)
{
    ScriptedMidiSystem midi;
    midi.addDevice ("32-1", "Keys");
    midi.addDevice ("20-0", "");
    MidiHub hub (midi.createBackend());

    const auto inputs = hub.listInputs();
    ASSERT_EQ (inputs.size(), 2u);
    // 32-1 was added before 20-0 and stays first, so the list is not sorted by id.
    EXPECT_EQ (inputs[0], (MidiHub::InputDevice { "32-1", "Keys" })) << "the system's order is kept";
    EXPECT_EQ (inputs[1], (MidiHub::InputDevice { "20-0", "MIDI Source" }));
}

/** Runs a function with stderr sent to a file, and gives back what was written there. */
std::string stderrOf (const std::function<void()>& run)
{
    // Flushes first so stdio output buffered before the call is not written into the file.
    std::fflush (stderr);
    // mkstemp rewrites the XXXXXX in place, so the template must be a writable array.
    char path[] = "/tmp/talvor-stderr-XXXXXX";
    const int file = mkstemp (path);
    // Keeps a duplicate of the real stderr so that descriptor 2 can be restored after `run`.
    const int saved = dup (2);
    dup2 (file, 2);
    run();
    // Flushes what `run` buffered while descriptor 2 still points at the file.
    std::fflush (stderr);
    dup2 (saved, 2);
    close (saved);

    std::string text;
    // The file offset is left at the end by the writes, so reading starts again from 0.
    lseek (file, 0, SEEK_SET);
    char buffer[512];
    for (ssize_t n; (n = read (file, buffer, sizeof (buffer))) > 0;)
        text.append (buffer, (size_t) n);
    close (file);
    unlink (path);
    return text;
}

TEST (MidiHub, SystemInputsWithoutASequencerAreSilentlyEmpty)
{
    // A machine with /dev/snd/seq has a real sequencer, whose inputs would not be empty.
    if (juce::File ("/dev/snd/seq").exists())
        GTEST_SKIP() << "this machine has an ALSA sequencer";

    const auto printed = stderrOf ([]
    {
        EXPECT_TRUE (MidiHub::getAvailableInputs().empty());

        // Built without a backend argument, unlike the other tests.
        MidiHub hub;
        hub.setClientEnabled (0);
        hub.setClientEnabled (1);
        EXPECT_TRUE (hub.getOpenInputs().isEmpty());
        EXPECT_TRUE (hub.listInputs().empty());
        pumpFor (1100); // one poll of the device list
    });
    // Any line the system MIDI code printed to stderr, even from the device-list poll, makes this
    // fail.
    EXPECT_EQ (printed, "");
}

TEST (MidiHub, DestroyedWhileInputThreadsFloodItNeverDeliversAgain)
{
    const juce::StringArray devices { "20-0", "24-0", "28-0", "32-0" };
    constexpr int notesPerInput = 10000;

    for (int round = 0; round < 3; ++round)
    {
        ScriptedMidiSystem midi;
        midi.setDeliveryGap (std::chrono::microseconds (20)); // thousands per second per input, for long enough
        for (auto& id : devices)
            midi.addDevice (id, "Input " + id);

        auto hub = std::make_unique<MidiHub> (midi.createBackend());
        int calls = 0;
        hub->setMessageCallback (0, [&] (const juce::MidiMessage&) { ++calls; });
        hub->setMessageCallback (1, [&] (const juce::MidiMessage&) { ++calls; });
        hub->setClientEnabled (0);
        hub->setClientEnabled (1);
        ASSERT_EQ (hub->getOpenInputs(), devices);

        std::vector<std::vector<juce::MidiMessage>> notes ((size_t) devices.size());
        for (int d = 0; d < devices.size(); ++d)
            for (int i = 0; i < notesPerInput; ++i)
                notes[(size_t) d].push_back (juce::MidiMessage::noteOn (1 + d, i % 128, (juce::uint8) (1 + i % 127)));
        for (int d = 0; d < devices.size(); ++d)
            midi.send (devices[d], notes[(size_t) d]);

        // Let part of the flood through, then destroy the hub in the middle of it, with
        // input threads still sending and calls still queued for the message thread.
        ASSERT_TRUE (pumpUntil ([&] { return calls > 500 * (round + 1); }, 10000));
        // Inputs still pending show that the hub is destroyed in the middle of the stream, not
        // after it.
        ASSERT_GT (midi.getPendingCount(), 0) << "the inputs should still be sending";
        hub.reset();

        const auto deliveredAtDestruction = midi.getDeliveredCount();
        const int callsAtDestruction = calls;
        // Zero open inputs right after reset shows that the destructor closed every input.
        for (auto& id : devices)
            EXPECT_EQ (midi.getOpenInputCount (id), 0);

        // 300 ms of pumping gives calls already queued for the message thread time to run; an
        // unchanged call count shows they were dropped with the hub.
        pumpFor (300);
        EXPECT_EQ (calls, callsAtDestruction) << "a destroyed hub delivered";
        EXPECT_EQ (midi.getDeliveredCount(), deliveredAtDestruction) << "a closed input delivered";
        // Fewer than 4 x 10000 deliveries confirms that the flood was cut short.
        EXPECT_LT (deliveredAtDestruction, (long long) notesPerInput * devices.size());
    }
}

TEST (MidiHub, ClientThatDestroysTheHubEndsTheDelivery)
{
    ScriptedMidiSystem midi;
    midi.addDevice ("20-0", "Pedal");
    auto hub = std::make_unique<MidiHub> (midi.createBackend());
    int client0Calls = 0, client1Calls = 0;
    // Client 0 destroys the hub from inside its own callback, so client 1 must not run for that
    // message and the second note must not be delivered.
    hub->setMessageCallback (0, [&] (const juce::MidiMessage&) { ++client0Calls; hub.reset(); });
    hub->setMessageCallback (1, [&] (const juce::MidiMessage&) { ++client1Calls; });
    hub->setClientEnabled (0);
    hub->setClientEnabled (1);

    midi.send ("20-0", { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1), juce::MidiMessage::noteOn (1, 61, (juce::uint8) 1) });
    ASSERT_TRUE (pumpUntil ([&] { return hub == nullptr; }, 5000));
    pumpFor (100);
    EXPECT_EQ (client0Calls, 1);
    EXPECT_EQ (client1Calls, 0);
}

/** Message-loop time of the devices-changed callbacks of one hub. */
struct DeviceChanges
{
    // Times on the high-resolution millisecond counter at which each client's callback ran, in
    // call order.
    std::vector<double> client0, client1;
};

void watchDeviceChanges (MidiHub& hub, DeviceChanges& changes)
{
    hub.setDevicesChangedCallback (0, [&changes] { changes.client0.push_back (juce::Time::getMillisecondCounterHiRes()); });
    hub.setDevicesChangedCallback (1, [&changes] { changes.client1.push_back (juce::Time::getMillisecondCounterHiRes()); });
}

TEST (MidiHub, DeviceVanishingAndReturningThreeTimesGivesOneReopenAfterTheLastChange)
{
    ScriptedMidiSystem midi;
    midi.addDevice ("20-0", "Pedal");
    midi.addDevice ("24-0", "Keys");
    MidiHub hub (midi.createBackend());
    DeviceChanges changes;
    watchDeviceChanges (hub, changes);
    Received client0;
    record (hub, 0, client0);
    hub.setClientEnabled (0);
    ASSERT_EQ (midi.getOpenCount ("20-0"), 1);
    ASSERT_EQ (midi.getOpenCount ("24-0"), 1);

    double lastChange = 0.0;
    // Three cycles of 50 ms absent and 50 ms back; `lastChange` holds the time of the last return,
    // from which the single reopen is measured.
    for (int i = 0; i < 3; ++i)
    {
        midi.removeDevice ("20-0");
        pumpFor (50);
        midi.addDevice ("20-0", "Pedal");
        lastChange = juce::Time::getMillisecondCounterHiRes();
        pumpFor (50);
    }
    EXPECT_TRUE (changes.client0.empty()) << "no reopen while the list keeps changing";
    // A single open of 20-0 means the hub did not reopen it while the list kept changing.
    EXPECT_EQ (midi.getOpenCount ("20-0"), 1);

    ASSERT_TRUE (pumpUntil ([&] { return ! changes.client0.empty(); }, 3000));
    pumpFor (400);

    ASSERT_EQ (changes.client0.size(), 1u);
    ASSERT_EQ (changes.client1.size(), 1u) << "both clients hear of the change";
    const double delay = changes.client0[0] - lastChange;
    // The reopen has to wait at least 195 ms after the last change; the 700 ms upper bound leaves
    // room for the loop's granularity.
    EXPECT_GE (delay, 195.0);
    EXPECT_LT (delay, 700.0);
    EXPECT_EQ (midi.getOpenCount ("20-0"), 2) << "one reopen";
    // 24-0 never changed, yet it is reopened too.
    EXPECT_EQ (midi.getOpenCount ("24-0"), 2) << "a reopen covers every wanted input";
    // Of the two opens, only one input is open now, so the old one was closed.
    EXPECT_EQ (midi.getOpenInputCount ("20-0"), 1);

    // The reopened input delivers.
    const auto note = juce::MidiMessage::noteOn (1, 40, (juce::uint8) 80);
    midi.send ("20-0", note);
    ASSERT_TRUE (pumpUntil ([&] { return ! client0.messages.empty(); }, 5000));
    EXPECT_EQ (client0.messages.back(), bytesOf (note));

    // A rename is a change of the list too.
    midi.renameDevice ("24-0", "Keys 2");
    // The rename brings a second change callback and a third open of 24-0.
    ASSERT_TRUE (pumpUntil ([&] { return changes.client0.size() == 2; }, 3000));
    EXPECT_EQ (midi.getOpenCount ("24-0"), 3);
    // Index 1 is 24-0 because the system's order is kept.
    EXPECT_EQ (hub.listInputs()[1].name, "Keys 2");
}

TEST (MidiHub, VanishedDeviceIsClosedAtTheReopenAndPendingReopenDiesWithTheHub)
{
    ScriptedMidiSystem midi;
    midi.addDevice ("20-0", "Pedal");
    midi.addDevice ("24-0", "Keys");
    {
        MidiHub hub (midi.createBackend());
        DeviceChanges changes;
        watchDeviceChanges (hub, changes);
        hub.setClientEnabled (0);
        // Removing a device alone leads to the reopen; afterwards only 24-0 is open, and the
        // vanished 20-0 is closed.
        midi.removeDevice ("20-0");
        ASSERT_TRUE (pumpUntil ([&] { return ! changes.client0.empty(); }, 3000));
        EXPECT_EQ (hub.getOpenInputs(), juce::StringArray ({ "24-0" }));
        EXPECT_EQ (midi.getOpenInputCount ("20-0"), 0);
    }

    int changesAfterDestruction = 0;
    {
        auto hub = std::make_unique<MidiHub> (midi.createBackend());
        hub->setDevicesChangedCallback (0, [&] { ++changesAfterDestruction; });
        hub->setClientEnabled (0);
        midi.addDevice ("20-0", "Pedal");
        pumpFor (50);
        hub.reset(); // the reopen was due 150 ms later
    }
    // 400 ms runs well past the time the reopen was due, so a reopen that outlived the hub would
    // show in the count.
    pumpFor (400);
    EXPECT_EQ (changesAfterDestruction, 0);
    // 24-0, opened by the second hub, is closed once that hub is destroyed.
    EXPECT_EQ (midi.getOpenInputCount ("24-0"), 0);
}
} // namespace
} // namespace talvor
