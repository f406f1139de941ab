/*
 * Tests the session model's helpers: how UUID text is read and printed, the defaults of a fresh
 * session and plugin slot, the fixed list of channel counts, and the identity a default channel
 * gets from its index. Each test stands alone and builds its own objects.
 */
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "session/SessionModel.h"

using namespace talvor;

TEST (SessionModel, UuidTextFormsReadAndWrite)
{
    // The braced lower-case form is read, and printing gives upper case with dashes and no braces,
    // so any accepted spelling comes back in one form.
    const juce::String dashed = "{1b4e28ba-2fa1-11d2-883f-0016d3cca427}";
    const auto expected = uuidFromVar (dashed);
    ASSERT_TRUE (expected.has_value());
    EXPECT_EQ (uuidToString (*expected), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");

    // Each variant must give the same id: no dashes, surrounding spaces, upper case, or braces
    // around the undashed digits.
    for (auto text : { "1B4E28BA2FA111D2883F0016D3CCA427", "  1b4e28ba-2fa1-11d2-883f-0016d3cca427  ",
                       "1B4E28BA-2FA1-11D2-883F-0016D3CCA427", "{1B4E28BA2FA111D2883F0016D3CCA427}" })
    {
        auto id = uuidFromVar (juce::String (text));
        ASSERT_TRUE (id.has_value()) << text;
        EXPECT_EQ (*id, *expected) << text;
    }

    // Only exactly 32 hex digits are accepted. Vars that aren't strings (number, bool, array,
    // object, void) are rejected rather than converted.
    const juce::var rejected[] = { juce::String ("1B4E28BA2FA111D2883F0016D3CCA42"),   // 31 digits
                                   juce::String ("1B4E28BA2FA111D2883F0016D3CCA4277"), // 33 digits
                                   juce::String ("1B4E28BA2FA111D2883F0016D3CCA42G"),  // beyond F
                                   juce::var (12345), juce::var (true), juce::var (juce::Array<juce::var>()),
                                   juce::var (new juce::DynamicObject()), juce::var() };
    for (const auto& v : rejected)
        EXPECT_FALSE (uuidFromVar (v).has_value()) << v.toString();

    // Round trip of a random id.
    juce::Uuid random;
    EXPECT_EQ (*uuidFromVar (uuidToString (random)), random);
}

TEST (SessionModel, DefaultsAndChannelCounts)
{
    SessionState a, b;
    EXPECT_TRUE (a.channels.empty());
    EXPECT_TRUE (a.snapshots.empty());
    // Five recall-safe flags, all off, one for each of the five plugin slots a default channel
    // gets.
    EXPECT_EQ (a.pluginSlotRecallSafe, std::vector<bool> (5, false));
    EXPECT_NE (a.projectID, b.projectID);
    EXPECT_EQ (a.bufferSize, 512);
    EXPECT_DOUBLE_EQ (a.masterTargetDB, -20.0);
    EXPECT_DOUBLE_EQ (a.duckerReleaseMs, 400.0);
    EXPECT_DOUBLE_EQ (a.automixMusicalNoiseFloorDB, -45.0);
    EXPECT_DOUBLE_EQ (a.automixMusicalGainFloorDB, -40.0);
    EXPECT_EQ (a.masterOutputRouting.kind, RoutingKind::none);
    EXPECT_EQ (a.masterOutputRouting.right, 1);

    PluginSlotState s1, s2;
    EXPECT_NE (s1.id, s2.id);
    EXPECT_FALSE (s1.reference.has_value());

    EXPECT_EQ (availableChannelCounts(), (std::vector<int> { 2, 4, 8, 12, 16, 24, 32, 48 }));
    EXPECT_TRUE (isAvailableChannelCount (12));
    EXPECT_FALSE (isAvailableChannelCount (7));
    EXPECT_FALSE (isAvailableChannelCount (0));

    // Copies of a session share the participant object.
    a.participantData = juce::var (new juce::DynamicObject());
    // participantData holds a reference-counted DynamicObject, so copying the state copies the
    // reference. A property set through the copy shows in the original.
    SessionState copy = a;
    copy.participantData.getDynamicObject()->setProperty ("k", 1);
    EXPECT_TRUE (a.participantData.hasProperty ("k"));
}

TEST (SessionModel, DefaultChannelIdentity)
{
    Engine::ChannelState ch;
    initDefaultChannel (ch, 258);
    EXPECT_EQ (ch.name, "Ch 259");
    const auto* raw = ch.id.getRawData();
    // The first twelve bytes are a fixed text, and bytes 12 to 15 hold the index big-endian: 258 =
    // 1 × 256 + 2, giving 0, 0, 1, 2. The name is one-based, so it reads 259.
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) raw, 12), "TALVORCHANLT");
    EXPECT_EQ (raw[12], 0);
    EXPECT_EQ (raw[13], 0);
    EXPECT_EQ (raw[14], 1);
    EXPECT_EQ (raw[15], 2);
    EXPECT_EQ (ch.id, defaultChannelId (258));
    EXPECT_EQ (ch.pluginSlots.size(), 5u);
    EXPECT_DOUBLE_EQ (ch.trim, 1.0);

    // The same index names the same channel in every engine.
    Engine e1 (8), e2 (16);
    // The id depends only on the index, not on the engine's channel count.
    EXPECT_EQ (e1.getChannel (3)->id, e2.getChannel (3)->id);
    EXPECT_NE (e1.getChannel (3)->id, e1.getChannel (4)->id);
}
