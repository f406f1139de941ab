// The plugin clipboard (copy a slot's plugin with its settings, paste it into other slots,
// the click modes of the slot views) and the copy of channel 1's insert to the channels that
// hold the same plugin. Message thread only.

#include "engine/Engine.h"

#include "plugins/LoadedPlugin.h"

namespace talvor
{
namespace
{
bool isValidSlot (int slot) noexcept { return slot >= 0 && slot < Engine::numPluginSlots; }

/** A channel with an input: a mono input, or a stereo input pair in Stereo mode. */
bool hasInput (const Engine::ChannelState& channel) noexcept
{
    return channel.inputChannelIndex.has_value()
        || (channel.channelMode == ChannelMode::stereo && channel.stereoInputLeftChannel.has_value());
}
} // namespace

void Engine::copySlotToClipboard (int channel, int slot)
{
    auto* plugin = findLoadedPlugin (channel, slot);
    if (plugin == nullptr)
    {
        setStatusText ("That insert slot is empty -- nothing to copy.");
        return;
    }

    PluginClipboard clip;
    clip.reference = plugin->reference;
    clip.pluginName = plugin->description.name;
    clip.state = getSlotPluginState (channel, slot);
    pluginClipboard = std::move (clip);
    sendChangeMessage();
}

void Engine::pasteClipboardToSlot (int channel, int slot)
{
    if (! pluginClipboard.has_value() || ! isValidChannel (channel) || ! isValidSlot (slot))
        return;

    const auto description = findInstalledPlugin (pluginClipboard->reference);
    if (! description.has_value())
    {
        setStatusText ("Couldn't find installed plugin \"" + pluginClipboard->pluginName + "\".");
        return;
    }

    reloadSlotKeepingCurrent (*description, channel, slot, pluginClipboard->state);
}

bool Engine::handleClipboardSlotClick (int channel, int slot)
{
    switch (clipboardMode)
    {
        case clipboardCopy:
            copySlotToClipboard (channel, slot);
            clipboardMode = clipboardOff;
            sendChangeMessage();
            return true;

        case clipboardPaste:
            pasteClipboardToSlot (channel, slot);
            return true;

        case clipboardOff:
        default:
            return false;
    }
}

void Engine::toggleClipboardCopyMode()
{
    clipboardMode = clipboardMode == clipboardCopy ? clipboardOff : clipboardCopy;
    sendChangeMessage();
}

void Engine::toggleClipboardPasteMode()
{
    if (! pluginClipboard.has_value())
        return;

    clipboardMode = clipboardMode == clipboardPaste ? clipboardOff : clipboardPaste;
    sendChangeMessage();
}

int Engine::countMatchingInsertsOnOtherChannels (int slot) const
{
    if (! isValidSlot (slot) || getNumChannels() < 2)
        return 0;

    const auto* source = findLoadedPlugin (0, slot);
    if (source == nullptr)
        return 0;

    int count = 0;
    for (int c = 1; c < getNumChannels(); ++c)
    {
        const auto* target = findLoadedPlugin (c, slot);
        if (target != nullptr && hasInput (channels[(size_t) c]) && isSamePluginIdentity (target->reference, source->reference))
            ++count;
    }
    return count;
}

void Engine::copyChannel1InsertToMatchingChannels (int slot)
{
    if (! isValidSlot (slot) || getNumChannels() < 1)
        return;

    const auto* source = findLoadedPlugin (0, slot);
    if (source == nullptr)
    {
        setStatusText ("Channel 1 has nothing loaded in Insert " + juce::String (slot + 1) + " -- nothing to copy.");
        return;
    }

    // Copies: the reloads below may retire plugins, and channel 1's record must not be read
    // after that.
    const auto description = source->description;
    const auto reference = source->reference;
    const auto state = getSlotPluginState (0, slot);

    for (int c = 1; c < getNumChannels(); ++c)
    {
        const auto* target = findLoadedPlugin (c, slot);
        if (target != nullptr && hasInput (channels[(size_t) c]) && isSamePluginIdentity (target->reference, reference))
            reloadSlotKeepingCurrent (description, c, slot, state);
    }
}
} // namespace talvor
