/*
 * Shows one plugin insert slot of a channel strip and acts on clicks and right-clicks on it. Each
 * refresh reads the slot from the engine into a SlotLook and copies it into cached fields. It
 * repaints only when one of them changed, and runs a spinner timer while the slot loads. A click
 * goes first to an armed clipboard, then opens the editor or the picker. The right-click menu is
 * rebuilt each time, and its actions capture channel and slot by value, so they still act after
 * the view is gone.
 */
#include "ui/main/PluginSlotView.h"

#include "engine/Engine.h"
#include "plugins/LoadedPlugin.h"
#include "plugins/PluginPresetStore.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

namespace talvor::ui
{
namespace
{
juce::String utf8 (const char* text)
{
    // The bytes are read as UTF-8.
    return juce::String (juce::CharPointer_UTF8 (text));
}

/** What the view shows of a slot, read from the engine. */
struct SlotLook
{
    juce::String name;
    bool holdsPlugin = false;
    bool bypassed = false;
    bool unlinked = false;
    bool clipboardTarget = false;
    int loadState = Engine::slotEmpty;
};

// Gives null for an unknown channel or a slot index outside the channel's slot list.
const PluginSlotState* slotStateOf (const Engine& engine, int channel, int slot)
{
    const auto* record = engine.getChannel (channel);
    if (record == nullptr || slot < 0 || (size_t) slot >= record->pluginSlots.size())
        return nullptr;
    return &record->pluginSlots[(size_t) slot];
}

// Only a missing channel gives nullopt; a missing slot still yields a look, empty apart from the
// clipboard flag and load state.
std::optional<SlotLook> readSlot (const Engine& engine, int channel, int slot)
{
    if (engine.getChannel (channel) == nullptr)
        return std::nullopt;

    SlotLook look;
    if (const auto* s = slotStateOf (engine, channel, slot))
    {
        // A name that is present but empty counts as no plugin.
        look.holdsPlugin = s->pluginName.has_value() && s->pluginName->isNotEmpty();
        look.name = look.holdsPlugin ? *s->pluginName : juce::String();
        look.bypassed = s->bypassed;
        // A plugin with no reference, or with a reference whose VST3 identifier is empty, counts
        // as unlinked.
        look.unlinked = look.holdsPlugin && (! s->reference.has_value() || s->reference->vst3Identifier.isEmpty());
    }
    const auto mode = engine.getClipboardMode();
    // In copy mode only slots with a plugin are targets; in paste mode every slot is.
    look.clipboardTarget = (mode == Engine::clipboardCopy && look.holdsPlugin) || mode == Engine::clipboardPaste;
    look.loadState = engine.getSlotLoadState (channel, slot);
    return look;
}

/** Asks for a preset name and saves the slot's live plugin under it (trimmed; a blank
    name saves nothing). */
void promptSavePreset (Engine& engine, int channel, int slot, const juce::String& pluginName, juce::Component* parent)
{
    promptForText ("Save Preset",
                   "Saves " + (pluginName.isNotEmpty() ? pluginName : juce::String ("this plugin"))
                       + "'s current settings so you can recall them later on any insert slot that loads the same plugin.",
                   "Preset name", pluginName.isNotEmpty() ? pluginName : juce::String ("Preset"), "Save",
                   [&engine, channel, slot] (const juce::String& text)
                   {
                       // The engine is held by reference and channel and slot by value, because
                       // the callback runs once the prompt is answered.
                       const auto name = text.trim();
                       if (name.isNotEmpty())
                           engine.saveSlotPreset (channel, slot, name);
                   },
                   parent);
}
} // namespace

PluginSlotView::PluginSlotView (Engine& e, int c, int s, std::function<void (int, int)> picker)
    : engine (e), channel (c), slot (s), openPicker (std::move (picker))
{
    // Channel 3, slot 1 gives "strip.3.slot.1".
    setComponentID ("strip." + juce::String (c) + ".slot." + juce::String (s));
    setSize (120, 24);
    // Fills the cached fields from the engine before the first paint.
    refresh();
}

PluginSlotView::~PluginSlotView()
{
    stopTimer();
}

void PluginSlotView::refresh()
{
    const auto look = readSlot (engine, channel, slot);
    if (! look.has_value())
        return;

    // All six fields must match for the repaint to be skipped.
    if (look->holdsPlugin == holdsPlugin && look->name == name && look->loadState == loadState && look->unlinked == unlinked
        && look->clipboardTarget == clipboardTarget && look->bypassed == bypassed)
        return;

    holdsPlugin = look->holdsPlugin;
    name = look->name;
    loadState = look->loadState;
    unlinked = look->unlinked;
    clipboardTarget = look->clipboardTarget;
    bypassed = look->bypassed;

    // The spinner timer runs only while loading.
    if (loadState == Engine::slotLoading)
        startTimer (spinnerIntervalMs);
    else
        stopTimer();
    repaint();
}

void PluginSlotView::timerCallback()
{
    // A tick that comes after loading ended draws nothing.
    if (loadState != Engine::slotLoading)
        return;
    // Each tick turns the spinner by 0.5 rad in paint.
    ++ticks;
    repaint();
}

juce::String PluginSlotView::getTooltip()
{
    const auto look = readSlot (engine, channel, slot);
    if (! look.has_value())
        return {};

    // An armed clipboard replaces the slot's usual tooltip.
    switch (engine.getClipboardMode())
    {
        case Engine::clipboardCopy:
            return look->holdsPlugin ? "Click to copy \"" + look->name + "\" (and its current settings)."
                                     : juce::String ("Empty -- pick a slot with a plugin loaded to copy from.");
        case Engine::clipboardPaste:
        {
            const auto& clipboard = engine.getPluginClipboard();
            return "Click to paste " + (clipboard.has_value() ? clipboard->pluginName : juce::String ("the copied plugin"))
                 + " here, replacing whatever's in this slot.";
        }
        case Engine::clipboardOff:
        default:
            break;
    }

    // Slots are shown 1-based: slot 0 reads as 1.
    if (! look->holdsPlugin)
        return "Empty VST3 insert slot " + juce::String (slot + 1) + utf8 (" \xe2\x80\x94 click to pick an installed plugin.");
    if (look->loadState == Engine::slotFailed)
        return look->name + " failed to load: " + engine.getSlotLoadError (channel, slot);
    // An unlinked slot is described as such only while no plugin is loaded in it.
    if (look->unlinked && look->loadState != Engine::slotLoaded)
        return look->name + utf8 (" \xe2\x80\x94 from an older session, not linked to an installed plugin. Click to pick one.");
    return look->name + utf8 (" \xe2\x80\x94 click to open its editor. Right-click for more options.");
}

void PluginSlotView::mouseUp (const juce::MouseEvent& e)
{
    // A click counts only when released inside the view and not dragged.
    if (! getLocalBounds().contains (e.getPosition()) || e.mouseWasDraggedSinceMouseDown())
        return;

    if (e.mods.isPopupMenu())
    {
        showMenu();
        return;
    }
    performClick();
}

void PluginSlotView::performClick()
{
    const auto look = readSlot (engine, channel, slot);
    if (! look.has_value())
        return;

    // An armed clipboard takes the click: copy disarms itself, paste stays armed.
    if (engine.handleClipboardSlotClick (channel, slot))
        return;

    // A loaded plugin opens its editor and a loading one ignores the click; an empty, failed or
    // unlinked slot opens the picker.
    if (look->holdsPlugin && look->loadState == Engine::slotLoaded)
        engine.openPluginEditor (channel, slot);
    else if (look->holdsPlugin && look->loadState == Engine::slotLoading)
        return;
    else if (openPicker)
        openPicker (channel, slot);
}

juce::PopupMenu PluginSlotView::buildMenu()
{
    juce::PopupMenu menu;
    const auto look = readSlot (engine, channel, slot);
    const auto* state = slotStateOf (engine, channel, slot);
    // An empty menu makes showMenu do nothing.
    if (! look.has_value() || state == nullptr || ! look->holdsPlugin)
        return menu;

    // Every action keeps what the menu was built for, and acts on that slot even when this
    // view is gone by the time the user picks.
    auto& e = engine;
    // Copies, so the actions do not read this view's members when they run.
    const int c = channel, s = slot;
    const bool loaded = look->loadState == Engine::slotLoaded;

    if (loaded)
        menu.addItem ("Open Editor", [&e, c, s] { e.openPluginEditor (c, s); });

    // The picker function is copied into the action.
    menu.addItem (utf8 ("Change Plugin\xe2\x80\xa6"), [picker = openPicker, c, s]
    {
        if (picker)
            picker (c, s);
    });

    // The action sets the opposite of the state the menu showed, not of the state when it is
    // picked.
    const bool wasBypassed = look->bypassed;
    menu.addItem (wasBypassed ? "Un-bypass" : "Bypass", [&e, c, s, wasBypassed] { e.setSlotBypassed (c, s, ! wasBypassed); });

    if (loaded && state->reference.has_value())
    {
        // The presets are for the plugin live now; a preset picked after the slot changed
        // goes nowhere.
        std::optional<PluginReference> builtFor;
        // builtFor stays empty when no live plugin is found for the slot.
        if (const auto* live = engine.findLoadedPlugin (c, s))
            builtFor = live->reference;

        juce::PopupMenu presets;
        const auto programs = engine.getFactoryPresetNames (c, s);
        if (! programs.empty())
        {
            presets.addSectionHeader ("Factory");
            // i is the factory program's index, passed to the engine as it stands.
            for (int i = 0; i < (int) programs.size(); ++i)
                presets.addItem (programs[(size_t) i], [&e, c, s, i, builtFor] { e.selectFactoryPreset (c, s, i, builtFor); });
            presets.addSeparator();
            // The section headers appear only when factory presets exist.
            presets.addSectionHeader ("Saved");
        }

        const auto saved = engine.listSavedPresets (c, s);
        if (saved.empty())
            presets.addItem ("No saved presets", false, false, std::function<void()> {});
        for (const auto& preset : saved)
        {
            // Only the id and name go into the action's preset.
            PluginPreset chosen;
            chosen.id = preset.id;
            chosen.name = preset.name;
            presets.addItem (preset.name, [&e, c, s, chosen, builtFor] { e.applyPluginPreset (c, s, chosen, builtFor); });
        }

        menu.addSeparator();
        menu.addSubMenu ("Load Preset", presets);
        // The SafePointer gives a null parent to the prompt if the view is gone.
        menu.addItem (utf8 ("Save Preset\xe2\x80\xa6"),
                      [&e, c, s, pluginName = look->name, view = juce::Component::SafePointer<PluginSlotView> (this)]
                      { promptSavePreset (e, c, s, pluginName, view.getComponent()); });
    }

    juce::PopupMenu::Item remove ("Remove");
    remove.setColour (colours::red);
    remove.setAction ([&e, c, s] { e.clearSlot (c, s); });
    menu.addItem (std::move (remove));
    return menu;
}

void PluginSlotView::showMenu()
{
    auto menu = buildMenu();
    // A slot with no plugin gives an empty menu, which is not shown.
    if (menu.getNumItems() == 0)
        return;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
}

void PluginSlotView::promptForPresetName()
{
    promptSavePreset (engine, channel, slot, name, this);
}

void PluginSlotView::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // A bypassed plugin is drawn at half alpha, edge and text included.
    const float a = holdsPlugin && bypassed ? 0.5f : 1.0f;
    const juce::Rectangle<float> box (0.5f, 0.5f, w - 1.0f, h - 1.0f);

    g.setColour (colours::background.withMultipliedAlpha (a));
    g.fillRoundedRectangle (box, 4.0f);

    // The edge follows a priority order: a failed load is red, unlinked and not loaded is orange,
    // a clipboard target is yellow, and anything else keeps the plain outline.
    juce::Colour edge = colours::outline;
    if (holdsPlugin && loadState == Engine::slotFailed)
        edge = colours::red.withAlpha ((juce::uint8) 0xb2);
    else if (holdsPlugin && unlinked && loadState != Engine::slotLoaded)
        edge = colours::orange.withAlpha ((juce::uint8) 0xb2);
    else if (clipboardTarget)
        edge = colours::yellow.withAlpha ((juce::uint8) 0xcc);
    g.setColour (edge.withMultipliedAlpha (a));
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    // An empty slot shows only a centred "+".
    if (! holdsPlugin)
    {
        g.setColour (colours::secondaryText);
        g.setFont (font (15.0f, 0));
        g.drawText ("+", juce::Rectangle<float> (0.0f, -1.0f, w, h), juce::Justification::centred, false);
        return;
    }

    auto area = juce::Rectangle<float> (3.0f, 0.0f, juce::jmax (w - 6.0f, 0.0f), h);
    const bool loading = loadState == Engine::slotLoading;
    if (loading)
    {
        // At h = 24 with a 12 px spinner: cx = (12 − 10) / 2 + 8 = 9 and cy = (24 − 10) / 2 + 5 =
        // 12.
        const float spinnerWidth = juce::jmin (area.getWidth(), 12.0f);
        const float cx = (spinnerWidth - 10.0f) / 2.0f + 8.0f, cy = (h - 10.0f) / 2.0f + 5.0f;
        const float start = 0.5f * (float) ticks;
        juce::Path arc;
        // The arc spans 4.2 rad and its start moves with the tick count.
        arc.addCentredArc (cx, cy, 4.5f, 4.5f, 0.0f, start, start + 4.2f, true);
        g.setColour (colours::secondaryText.withMultipliedAlpha (a));
        g.strokePath (arc, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        // The name is drawn right of the spinner and a gap of up to 3 px.
        area.removeFromLeft (spinnerWidth);
        area.removeFromLeft (juce::jmin (area.getWidth(), 3.0f));
    }

    g.setColour ((bypassed ? colours::secondaryText : colours::text).withMultipliedAlpha (a));
    g.setFont (font (10.0f, 0));
    // While loading, the name sits left beside the spinner; otherwise it is centred. Names too
    // long get ellipses.
    g.drawText (name, area, loading ? juce::Justification::centredLeft : juce::Justification::centred, true);
}
} // namespace talvor::ui
