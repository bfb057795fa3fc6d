#pragma once

#include <string>
#include <vector>

#include <portaudio.h>

#include "media/sound.hpp"
#include "media/sounddevices.hpp"

// PortAudio's start and the choice of output device, shared by playback and
// by the check's question whether the device takes a format. Only the media
// layer's own sources include this header.
namespace tovrin::media {

// Starts PortAudio, once per process. Starting probes every device the sound
// libraries know of; their complaints about devices that are not there are
// kept off the console while it does. A failed start is tried again at the
// next call. Throws PlaybackError.
void start_audio();

// Starts PortAudio afresh, so that it finds a device plugged in since it
// started and a sound server that has come back; only where this process
// holds no stream (closing every stream is PortAudio's price), else it does
// nothing. Whether it started afresh. Throws PlaybackError as start_audio.
bool restart_audio();

// Every stream that PortAudio opens for this process is counted, so that
// restart_audio knows whether one is open.
void note_stream_opened();
void note_stream_closed();

// The device sounds are played on: the one named, else on Windows the WASAPI
// host API's default output (shared mode), elsewhere PortAudio's default.
struct OutputDevice {
    PaDeviceIndex index = paNoDevice;
    std::string name;
    std::string host_api;
    // Set when the preferred host API had no device and another one was taken.
    std::string fallback_note;
    // WASAPI's shared mode: the rate of the system's mixer, which the device
    // runs at and which every stream is converted to; 0 elsewhere.
    int mixer_rate = 0;
    // WASAPI's exclusive mode, asked for: the device runs at each stream's
    // own format.
    bool exclusive = false;
    // The rate the device itself runs at: the mixer's, JACK's, or the sound
    // server's sink's where ALSA's device leads to one; else PortAudio's
    // default rate for the device.
    int rate = 0;
    int max_channels = 0;
    // Set where the sound server's rate was asked of the server.
    bool server = false;
    // Each sound plays at its own rate and channel count, on a stream of its
    // own: WASAPI's exclusive mode and ALSA's devices that lead to a card
    // (hw:, plughw:, a card's outputs, a lab's own PCM). Everywhere else a
    // mixer converts every stream to its own rate (WASAPI's shared mode,
    // JACK, ALSA's default, pulse and dmix), so the session keeps one stream
    // at that rate.
    bool direct = false;
    // Windows' host APIs: a mono sound goes out on two channels that the
    // program fills, so that both ears get the file's samples unchanged;
    // Windows' channel matrixer would spread one channel at a level of its
    // own (and a driver in exclusive mode as it likes).
    bool upmix_mono = false;
    // WASAPI's raw mode, asked for (raw_audio = on): no loudness
    // equalisation, no vendor's effects between the stream and the device.
    bool raw = false;

    // "<device> (<host API>)", for the console; with WASAPI
    // "<device> (Windows WASAPI, shared mode, mixer at 48000 Hz)" or
    // "<device> (Windows WASAPI, exclusive mode, at each sound's own rate)".
    std::string describe() const;
};

// The stream a sound of `sound`'s shape plays on: on a direct device its
// own; elsewhere at the device's rate, with at least two channels, in the
// sound's sample format. A mono sound on a device of two channels or more
// plays on two wherever `upmix_mono`, whatever the rest.
StreamFormat stream_shape(const OutputDevice& device, const StreamFormat& sound);

// Every output device, in PortAudio's order; start_audio first.
std::vector<ListedDevice> listed_devices();

// start_audio first. Throws PlaybackError with no_output_device_message()
// when there is none, with unknown_device_message() when no device has the
// name asked for, and when exclusive mode is asked of a device that is not
// WASAPI's.
OutputDevice output_device(const SoundDevice& device = {});

// The stream parameters that playback opens its stream with and that the
// check asks the device about: the same latency floor for both.
PaStreamParameters stream_parameters(const OutputDevice& device, int channels, SampleFormat format);

// PortAudio's text, with the host API's own where PortAudio has none better.
std::string portaudio_text(PaError error);

// Why `device` refuses a stream of `format`, for the user: PortAudio's
// answer `error`, and in exclusive mode what that means and what to do.
// `host_error` is WASAPI's own code (an HRESULT) where PortAudio has one for
// this refusal, 0 where not: 19.6 answers "Invalid device" for every
// refusal of an exclusive stream, and only that code tells which.
std::string refusal_text(const OutputDevice& device, PaError error, long host_error = 0);

// WASAPI's code for the refusal PortAudio just gave, 0 if it has none.
long wasapi_host_error();

// What the device takes in WASAPI's exclusive mode, in `format`, asked of
// it rate by rate and channel count by channel count: "it takes 2 channels
// at 44100 or 48000 Hz", or that it takes none of those asked.
std::string exclusive_formats_taken(const OutputDevice& device, SampleFormat format);

}  // namespace tovrin::media
