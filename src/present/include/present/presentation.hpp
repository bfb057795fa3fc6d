#pragma once

#include <QImage>
#include <QSize>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/steady.hpp"
#include "media/picture.hpp"
#include "media/soundoutput.hpp"
#include "present/wordinnoise.hpp"
#include "task/soundplan.hpp"

namespace tovrin::present {


// How a presentation is carried out. Both look and log the same; overlapped
// reads the sound and readies the device during the pause, has the device
// start the sound one second after the click by its own clock, and scales the
// pictures during the pause and the sound, so that they follow its end at
// once. Sequential does one step after the other, with delays that vary with
// the files; it is kept to measure the difference.
enum class PresentationOrder { overlapped, sequential };

// Everything one presentation reads, taken on the GUI thread when Next was
// clicked: the worker never reads the task state or the settings.
struct Stimulus {
    std::string item;                    // the item's number as written, for console lines
    std::string wavpath;
    std::string sound_file;              // empty when sound_name_failure is set
    std::exception_ptr sound_name_failure;
    std::string dtypeq;
    std::string picdir;
    std::array<std::string, 4> pictures;
    std::array<std::exception_ptr, 4> picture_name_failures;
    QSize picture_size;
    media::PictureFit picture_fit = media::PictureFit::stretch;
    // What the word is mixed with (a masker, levels, ears, a trigger);
    // where the item's cells say nothing valid, plan_failure fails it.
    std::optional<task::SoundPlan> plan;
    std::exception_ptr plan_failure;
    NoiseSettings noise;
    std::uint64_t masker_seed = 0;   // a gated masker's random start point

    std::string sound_path() const { return wavpath + "/" + sound_file; }
};

// The sound has been heard (or has failed); posted to the GUI thread.
// The report's times are the word's own: where a gated masker leads it,
// its first sample comes that much after the buffer's.
struct SoundEnded {
    std::optional<media::PlaybackReport> report;
    std::exception_ptr failure;
    task::SoundMix mix = {};
};

// The four pictures are scaled (or the first of them failed); posted to the
// GUI thread, in the overlapped order usually before the sound has ended.
struct PicturesReady {
    std::array<QImage, 4> pictures;
    std::exception_ptr failure;
};

// One presentation as a timeline on a thread of its own: click, pause,
// sound (on the session's one output stream, which places its first sample
// at click + 1 s by the device's clock), pictures. The GUI thread returns to its event loop at once and is
// told, through `post`, when the sound has ended and when the pictures are
// ready. One presentation runs at a time.
class Presentation {
public:
    // Runs a function on the GUI thread, later; dropped if the GUI is gone.
    using Post = std::function<void(std::function<void()>)>;
    struct Listener {
        std::function<void(SoundEnded)> sound_ended;
        std::function<void(PicturesReady)> pictures_ready;
    };

    // Plays on `output`, which must outlive it.
    Presentation(media::SoundOutput& output, Post post);
    // Silences a sound under way and waits for the timeline to end.
    ~Presentation();
    Presentation(const Presentation&) = delete;
    Presentation& operator=(const Presentation&) = delete;

    // The sound's first sample is due at `click` + 1 s. The previous
    // timeline must have told its listener everything.
    void start(Stimulus stimulus, SteadyTime click, PresentationOrder order, Listener listener);
    // Whether a timeline's thread is still at work: after it has told its
    // listener everything, it still reopens or closes the sound's stream.
    bool running() const { return running_.load(std::memory_order_acquire) > 0; }

private:
    // What a timeline has told its listener so far.
    struct Told {
        bool sound = false;
        bool pictures = false;
    };

    void run(const Stimulus& stimulus, SteadyTime click, PresentationOrder order, const Listener& listener,
             Told& told);
    void run_overlapped(const Stimulus& stimulus, SteadyTime onset, const Listener& listener, Told& told);
    // The sound as it goes to the stream, a continuous masker started or
    // set for it; throws what prepare_sound throws.
    PreparedSound prepare(const Stimulus& stimulus, std::optional<SteadyTime> onset);
    void run_sequentially(const Stimulus& stimulus, SteadyTime onset, const Listener& listener, Told& told);
    void tell_sound_ended(const Listener& listener, SoundEnded ended, Told& told);
    void tell_pictures_ready(const Listener& listener, PicturesReady ready, Told& told);
    // Whatever went wrong on the timeline's thread ends the presentation as
    // failed, rather than the program.
    void tell_failure(const Listener& listener, std::exception_ptr failure, Told& told) noexcept;

    media::SoundOutput& output_;
    Post post_;
    MaskerStore maskers_;   // the timeline's thread's only
    std::atomic<int> running_{0};   // timelines at work: the last may still be joining its predecessor
    std::thread worker_;
};

// The pause before the sound: its first sample is due this long after the click.
inline constexpr std::chrono::seconds pause{1};

}  // namespace tovrin::present
