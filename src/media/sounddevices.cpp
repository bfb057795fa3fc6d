/*
 * Looks up an output device by the name a user gave and words the messages for when that fails.
 * The lookup returns an index into the caller's list, which holds only while that list is
 * unchanged.
 */
#include "media/sounddevices.hpp"

namespace tovrin::media {

namespace {

// An ALSA device also answers to the part in its final brackets: "hw:1,0" matches a name ending in
// " (hw:1,0)". An empty name is refused there, as it would match a name ending in " ()".
bool names(const ListedDevice& device, std::string_view name)
{
    if (device.name == name)
        return true;
    if (!device.alsa || name.empty())
        return false;
    return device.name.ends_with(" (" + std::string(name) + ")");
}

}  // namespace

std::string SoundDevice::option() const
{
    std::string text = name ? "--sound-device " + *name : std::string();
    if (exclusive)
        text += std::string(text.empty() ? "" : " ") + "--exclusive";
    return text;
}

std::string ListedDevice::describe() const
{
    return name + " (" + host_api + ")";
}

// A match on a preferred API wins wherever it stands in the list; without one, the first match is
// taken.
std::optional<std::size_t> find_device(const std::vector<ListedDevice>& devices, std::string_view name)
{
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!names(devices[i], name))
            continue;
        if (devices[i].preferred_api)
            return i;
        if (!found)
            found = i;
    }
    return found;
}

std::string unknown_device_message(std::string_view name, const std::vector<ListedDevice>& devices)
{
    std::string message = "no sound output device is named \"" + std::string(name) + "\"";
    if (devices.empty())
        return message + ": the system offers no sound output device at all";
    message += "; the sound output devices are: ";
    for (std::size_t i = 0; i < devices.size(); ++i)
        message += (i > 0 ? ", " : "") + devices[i].describe() + (devices[i].is_default ? " [default]" : "");
    return message;
}

std::string no_output_device_message()
{
    return "no sound output device found: no sound can be played; connect speakers or headphones, or enable "
           "a sound output in the system's sound settings, and start tovrin again";
}

}  // namespace tovrin::media
