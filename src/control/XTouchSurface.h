#pragma once

namespace talvor
{
class Engine;

/** The X-Touch control surface built on the engine; runs only while enabled. */
class XTouchSurface
{
public:
    explicit XTouchSurface (Engine& engine);
    ~XTouchSurface();

    void setEnabled (bool shouldBeEnabled);
    bool isEnabled() const noexcept { return enabled; }

private:
    Engine& engine;
    bool enabled = false; // message thread
};
} // namespace talvor
