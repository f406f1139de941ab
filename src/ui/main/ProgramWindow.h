#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace talvor
{
class Engine;
class ControlCenter;
} // namespace talvor

namespace talvor::ui
{
/** The separate, resizable "Program" window that can stay open beside the main window.
    Closing it only hides it; onVisibilityChanged runs whenever it shows or hides. */
class ProgramWindow : public juce::DocumentWindow
{
public:
    ProgramWindow (Engine& engine, ControlCenter& controlCenter, std::function<void()> onVisibilityChanged);
    ~ProgramWindow() override;

    void closeButtonPressed() override;
    void visibilityChanged() override;

private:
    std::function<void()> onVisibilityChanged;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgramWindow)
};
} // namespace talvor::ui
