#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::media {

// The output device the sounds play on: the system's default where nothing
// is named, else the device of that name. A named device that is not there
// is an error, never the default: the default's timing would pass for the
// named device's.
struct SoundDevice {
    SoundDevice() = default;
    SoundDevice(std::string device_name, bool exclusive_mode = false)
        : name(std::move(device_name))
        , exclusive(exclusive_mode)
    {
    }
    SoundDevice(const char* device_name, bool exclusive_mode = false)
        : SoundDevice(std::string(device_name), exclusive_mode)
    {
    }
    SoundDevice(std::optional<std::string> device_name, bool exclusive_mode = false)
        : name(std::move(device_name))
        , exclusive(exclusive_mode)
    {
    }

    std::optional<std::string> name;
    // WASAPI's exclusive mode (Windows): the stream has the device to itself,
    // without the system's mixer between, and plays only the formats its
    // driver takes; refused elsewhere, never silently shared instead.
    bool exclusive = false;
    // WASAPI's raw mode (Windows 8.1 and later, as PortAudio sees it; the
    // settings file's raw_audio): Windows' enhancements leave the stream
    // alone. Where it is not set, the console says so.
    bool raw = false;

    // "--sound-device NAME --exclusive", as the user gave it, for findings.
    std::string option() const;
};

// An output device as the sound system lists it.
struct ListedDevice {
    int index = -1;               // PortAudio's
    std::string name;             // PortAudio's
    std::string host_api;
    // ALSA's names of a card's devices end in the device string, "(hw:0,0)",
    // which is what a lab knows from `aplay -l`.
    bool alsa = false;
    // Of the host API the default is taken from (WASAPI on Windows): where
    // several host APIs offer one name, its device is the one meant.
    bool preferred_api = false;
    bool is_default = false;      // the device sounds play on when none is named

    // "<name> (<host API>)"
    std::string describe() const;
};

// Every output device, in the sound system's order. Starts PortAudio, with
// the libraries' complaints about absent devices kept off the console.
// Throws PlaybackError if it cannot start.
std::vector<ListedDevice> output_devices();

// Which of `devices` `name` names: PortAudio's name exactly, or an ALSA
// device's string in its name's trailing parentheses; where several match,
// the first of the preferred host API, else the first. Nothing if none.
std::optional<std::size_t> find_device(const std::vector<ListedDevice>& devices, std::string_view name);

// What the user reads when the system offers no output device at all.
std::string no_output_device_message();

// Why `name` cannot be played on, with what there is instead.
std::string unknown_device_message(std::string_view name, const std::vector<ListedDevice>& devices);

}  // namespace tovrin::media
