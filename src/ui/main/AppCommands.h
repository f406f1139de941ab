#pragma once

namespace talvor::ui
{
/** What the mixer view asks of the application object: the two commands that tear the
    engine down and show the channel-count picker. Both destroy the calling view, so the
    view posts them through the message loop and never calls them from its own handlers. */
class AppCommands
{
public:
    virtual ~AppCommands() = default;

    /** Stops the engine, keeps an empty session for the next engine and asks for a count. */
    virtual void newSession() = 0;
    /** Stops the engine, keeps its session for the next engine and asks for a count. */
    virtual void changeChannelCount() = 0;
};
} // namespace talvor::ui
