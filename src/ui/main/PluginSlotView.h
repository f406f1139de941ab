#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace talvor
{
class Engine;
}

namespace talvor::ui
{
/** One insert slot of a channel strip, 120 x 24: empty ("+"), loading (a spinner), loaded,
    failed (red outline) or named by an older session without a link to an installed
    plugin (orange outline); half-transparent while bypassed, outlined yellow while it is a
    target of the armed plugin clipboard. A left click copies or pastes while the clipboard
    is armed, opens the editor of a loaded plugin, or opens the plugin picker; a right click
    on a slot that holds a plugin opens its menu. Everything shown comes from the engine; the
    view only caches what it drew last. Message thread only. */
class PluginSlotView : public juce::Component,
                       public juce::TooltipClient,
                       public juce::Timer
{
public:
    /** openPicker (channel, slot) opens the plugin picker for this slot. */
    PluginSlotView (Engine& engine, int channel, int slot, std::function<void (int, int)> openPicker);
    ~PluginSlotView() override;

    /** Reads the slot from the engine; repaints (and starts or stops the spinner) only when
        something shown changed. Nothing for a channel the engine does not have. */
    void refresh();

    /** What a left click does (the clipboard, the editor, the picker). */
    void performClick();

    /** The context menu for the slot as it is now; every action keeps the engine, channel
        and slot it was built for. Empty for a slot without a plugin. */
    juce::PopupMenu buildMenu();
    /** Builds the menu and shows it asynchronously at the slot (only for a slot with a
        plugin). */
    void showMenu();
    /** The "Save Preset…" prompt for this slot. */
    void promptForPresetName();

    juce::String getTooltip() override;

    int getChannel() const noexcept { return channel; }
    int getSlot() const noexcept { return slot; }
    const juce::String& getPluginName() const noexcept { return name; }
    bool hasPlugin() const noexcept { return holdsPlugin; }
    bool isBypassed() const noexcept { return bypassed; }
    bool isUnlinked() const noexcept { return unlinked; }
    bool isClipboardTarget() const noexcept { return clipboardTarget; }
    int getLoadState() const noexcept { return loadState; }
    int getSpinnerTicks() const noexcept { return ticks; }
    bool isSpinning() const noexcept { return isTimerRunning(); }

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& e) override;
    /** One spinner step while loading. */
    void timerCallback() override;

    static constexpr int spinnerIntervalMs = 83;

private:

    Engine& engine;
    const int channel;
    const int slot;
    std::function<void (int, int)> openPicker;

    juce::String name;          // the plugin's name, empty for an empty slot
    bool holdsPlugin = false;   // the slot's state names a plugin
    bool bypassed = false;
    bool unlinked = false;      // a name without an installed plugin's identifier
    bool clipboardTarget = false;
    int loadState = 0;          // none, loading, loaded, failed
    int ticks = 0;              // spinner steps while loading

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginSlotView)
};
} // namespace talvor::ui
