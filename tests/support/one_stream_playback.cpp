/*
 * Plays one sound on an output opened for it alone. The sound waits in the Impl from construction
 * until start() moves it into the output's schedule; play_to_end() starts it if that has not been
 * done and then blocks until the output reports it heard. Two flags make both steps one-time.
 */
#include "support/one_stream_playback.hpp"

#include <utility>

namespace tovrin::testing {

// A SoundOutput of its own, opened for the one sound.
struct Playback::Impl {
    media::SoundOutput output;
    std::optional<Sound> sound;
    bool started = false;
    bool played = false;
    std::string path;
};

Playback::Playback(const Sound& sound)
    : Playback(Sound(sound))
{
}

Playback::Playback(Sound&& sound)
    : impl_(std::make_unique<Impl>())
{
    // Copied before the sound is moved away, because the errors of start and play_to_end still
    // quote it.
    impl_->path = sound.path;
    impl_->output.open(media::format_of(sound), sound.path);
    impl_->sound = std::move(sound);
}

Playback::~Playback() = default;

void Playback::start(std::optional<Clock::time_point> onset)
{
    if (impl_->started)
        throw media::PlaybackError("\"" + impl_->path + "\" has already been started by this stream");
    // Set before schedule, so that a start which throws there cannot be repeated with a sound
    // already moved from.
    impl_->started = true;
    impl_->output.schedule(std::move(*impl_->sound), onset);
    impl_->sound.reset();
}

PlaybackReport Playback::play_to_end()
{
    if (impl_->played)
        throw media::PlaybackError("\"" + impl_->path + "\" has already been played by this stream");
    if (!impl_->started)
        start();
    impl_->played = true;
    return impl_->output.wait_until_heard();
}

void prepare_playback() noexcept
{
    try {
        // Starting the output starts the sound system, which stays up.
        const media::SoundOutput output;
    } catch (...) {
        // Tried again, and reported, at the first sound.
    }
}

PlaybackReport playsti(const std::string& wavpath, const std::string& wavfilename,
                       const std::string& dtypeq)
{
    Sound sound = media::read_sound(wavpath, wavfilename, dtypeq);
    media::SoundOutput output;
    output.schedule(std::move(sound), std::nullopt);
    return output.wait_until_heard();
}

}  // namespace tovrin::testing
