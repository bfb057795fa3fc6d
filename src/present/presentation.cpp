#include "present/presentation.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "media/picture.hpp"
#include "support/text.hpp"

namespace tovrin::present {

namespace {

// One core is left to the sound device's thread and the GUI thread.
std::size_t picture_workers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
}

// Picture workers yield to the GUI thread, which must wake at the sound's
// end, and to the sound device's thread where it could not get real-time
// priority; only a little, since on a busy machine they compete with other
// programs too and the pictures must be ready at the sound's end.
void lower_this_threads_priority()
{
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
    constexpr int worker_niceness = 2;
    // Per thread on Linux; a failure leaves it at normal priority, which is no harm.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), worker_niceness);
#endif
}

QImage scale_picture(const Stimulus& stimulus, std::size_t i)
{
    if (stimulus.picture_name_failures[i])
        std::rethrow_exception(stimulus.picture_name_failures[i]);
    return media::picresize(stimulus.picdir, stimulus.pictures[i], stimulus.picture_size, stimulus.picture_fit);
}

// The four pictures, each with its failure; the first failure in button
// order is the one reported, as if they had been scaled one by one.
PicturesReady collect(std::array<std::future<QImage>, 4>& pictures)
{
    PicturesReady ready;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        try {
            ready.pictures[i] = pictures[i].get();
        } catch (...) {
            if (!ready.failure)
                ready.failure = std::current_exception();
        }
    }
    if (ready.failure)
        ready.pictures = {};
    return ready;
}

// Scales the four pictures on background workers of slightly lower
// priority; the futures are ready as each picture is. Once the sound has
// failed, no picture is wanted: those not begun are left.
class PictureJobs {
public:
    explicit PictureJobs(const Stimulus& stimulus)
        : tasks_(std::make_shared<std::array<std::packaged_task<QImage()>, 4>>())
        , unwanted_(std::make_shared<std::atomic<bool>>(false))
    {
        for (std::size_t i = 0; i < tasks_->size(); ++i) {
            (*tasks_)[i] = std::packaged_task<QImage()>([&stimulus, i, unwanted = unwanted_] {
                if (unwanted->load(std::memory_order_acquire))
                    return QImage();
                return scale_picture(stimulus, i);
            });
            pictures_[i] = (*tasks_)[i].get_future();
        }
        const std::size_t workers = picture_workers();
        for (std::size_t worker = 0; worker < workers; ++worker)
            workers_.push_back(std::async(std::launch::async, [tasks = tasks_, worker, workers] {
                lower_this_threads_priority();
                for (std::size_t i = worker; i < tasks->size(); i += workers)
                    (*tasks)[i]();
            }));
    }

    PicturesReady take() { return collect(pictures_); }
    void leave() { unwanted_->store(true, std::memory_order_release); }

private:
    std::shared_ptr<std::array<std::packaged_task<QImage()>, 4>> tasks_;
    std::shared_ptr<std::atomic<bool>> unwanted_;
    std::array<std::future<QImage>, 4> pictures_;
    std::vector<std::future<void>> workers_;  // wait for their tasks when they go
};

media::Sound read_stimulus_sound(const Stimulus& stimulus)
{
    if (stimulus.sound_name_failure)
        std::rethrow_exception(stimulus.sound_name_failure);
    return media::read_sound(stimulus.wavpath, stimulus.sound_file, stimulus.dtypeq);
}

double sample_at(const media::Sound& sound, std::size_t i)
{
    return sound.format == media::SampleFormat::int16 ? sound.int16_samples[i] / 32768.0
                                                      : static_cast<double>(sound.float32_samples[i]);
}

// The largest |sample| of `sound` with the background's `under` added, and
// how many of them pass full scale.
std::pair<double, std::int64_t> peak_over(const media::Sound& sound, const media::Sound& under)
{
    double peak = 0;
    std::int64_t beyond = 0;
    const std::size_t count = std::min(static_cast<std::size_t>(sound.frames * sound.channels),
                                       under.float32_samples.size());
    for (std::size_t i = 0; i < count; ++i) {
        const double sum = std::abs(sample_at(sound, i) + static_cast<double>(under.float32_samples[i]));
        peak = std::max(peak, sum);
        if (sum > (sound.format == media::SampleFormat::int16 ? 32767.0 / 32768.0 : 1.0))
            ++beyond;
    }
    return {peak, beyond};
}

// The report's times made the word's where the buffer holds more than it:
// the masker's lead before it and its lag after.
void word_times(media::PlaybackReport& report, const PreparedSound& prepared)
{
    if (prepared.sound.frames == prepared.word_frames || prepared.rate <= 0)
        return;
    const auto after = [&](std::int64_t frames) {
        return std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / prepared.rate));
    };
    const SteadyTime buffer_start = report.first_sample;
    report.first_sample = buffer_start + after(prepared.word_offset);
    report.last_sample = buffer_start + after(prepared.word_offset + std::max<std::int64_t>(0, prepared.word_frames - 1));
}

// What a presentation that failed was to play, for its row.
task::SoundMix planned_mix(const Stimulus& stimulus)
{
    task::SoundMix mix;
    if (!stimulus.plan)
        return mix;
    const task::SoundPlan& plan = *stimulus.plan;
    if (!plan.masker.empty() && plan.snr_db) {
        mix.snr_db = plan.snr_db;
        mix.masker = plan.masker;
        mix.masker_level_db = plan.masker_level_db;
    }
    mix.speech_level_db = plan.speech_level_db;
    if (mix.speech_level_db || mix.masker_level_db)
        mix.level_unit = stimulus.noise.calibration ? "dB SPL" : "dBFS";
    mix.ear = task::ear_name(plan.ear);
    if (stimulus.noise.calibration)
        mix.calibration = stimulus.noise.calibration->summary();
    return mix;
}

task::SoundMix heard_mix(task::SoundMix mix, const media::PlaybackReport& report)
{
    mix.clipped_samples = mix.clipped_samples.value_or(0) + report.clipped_samples + report.clipped_in_conversion;
    if (report.background_at_s && !mix.masker.empty())
        mix.masker_start_s = report.background_at_s;
    return mix;
}

}  // namespace

Presentation::Presentation(media::SoundOutput& output, Post post)
    : output_(output)
    , post_(std::move(post))
{
}

Presentation::~Presentation()
{
    // The window is going: a sound under way stops now rather than at its end.
    if (running())
        output_.abandon();
    if (worker_.joinable())
        worker_.join();
}

void Presentation::start(Stimulus stimulus, SteadyTime click, PresentationOrder order, Listener listener)
{
    // A stop asked for holds until the next presentation.
    output_.resume();
    running_.fetch_add(1, std::memory_order_acq_rel);
    // The last timeline may still be scaling pictures after a failed sound
    // or reopening the stream: the new one waits for it on its own thread,
    // never on the GUI thread, whose pause has begun.
    std::thread previous = std::move(worker_);
    try {
        worker_ = std::thread([this, previous = std::move(previous), stimulus = std::move(stimulus), click, order,
                               listener = std::move(listener)]() mutable {
            if (previous.joinable())
                previous.join();
            Told told;
            try {
                run(stimulus, click, order, listener, told);
            } catch (...) {
                tell_failure(listener, std::current_exception(), told);
            }
            running_.fetch_sub(1, std::memory_order_acq_rel);
        });
    } catch (...) {
        // No thread: the lambda, and the previous worker with it, stayed here.
        running_.fetch_sub(1, std::memory_order_acq_rel);
        throw;
    }
}

void Presentation::run(const Stimulus& stimulus, SteadyTime click, PresentationOrder order, const Listener& listener,
                       Told& told)
{
    if (order == PresentationOrder::overlapped)
        run_overlapped(stimulus, click + pause, listener, told);
    else
        run_sequentially(stimulus, click + pause, listener, told);
    // A reopen asked for while the sound played (another format from the
    // menu), or the sound system's restart after a failure, waits until the
    // sound has been reported.
    output_.between_sounds();
}

PreparedSound Presentation::prepare(const Stimulus& stimulus, std::optional<SteadyTime> onset)
{
    media::Sound word = read_stimulus_sound(stimulus);
    if (stimulus.plan_failure)
        std::rethrow_exception(stimulus.plan_failure);
    if (!stimulus.plan || !mixes(*stimulus.plan, stimulus.noise)) {
        // Played as its file has it, sample for sample.
        PreparedSound plain;
        plain.mix = plain_mix(word, stimulus.noise);
        plain.word_frames = word.frames;
        plain.rate = word.rate;
        plain.sound = std::move(word);
        return plain;
    }
    PreparedSound prepared = prepare_sound(std::move(word), *stimulus.plan, stimulus.noise, stimulus.wavpath,
                                           maskers_, output_, stimulus.masker_seed);
    if (!prepared.background_gain_db)
        return prepared;
    // A continuous masker: started by the first item in noise, then set for each.
    const auto ramp = std::chrono::milliseconds(stimulus.noise.ramp_ms);
    if (!output_.background_running()) {
        if (stimulus.plan->masker.empty() || !stimulus.plan->snr_db)
            return prepared;
        output_.start_background(background_loop(*stimulus.plan, stimulus.noise, stimulus.wavpath,
                                                 output_.stream_for(media::format_of(prepared.sound))),
                                 *prepared.background_gain_db, ramp);
    } else {
        output_.set_background_gain(*prepared.background_gain_db, ramp);
    }
    if (onset) {
        // What the masker will be under the word, found before it is handed over.
        if (const auto under = output_.background_under(*onset, prepared.sound.frames)) {
            const auto [peak, beyond] = peak_over(prepared.sound, *under);
            if (beyond > 0)
                throw media::PlaybackError("\"" + prepared.sound.path + "\" over the continuous masker would clip: "
                                           "its peak is " + fixed(20 * std::log10(peak), 2) +
                                           " dB re full scale; it was not played. Lower the masker's or the "
                                           "word's level.");
        }
    }
    return prepared;
}

void Presentation::run_overlapped(const Stimulus& stimulus, SteadyTime onset, const Listener& listener, Told& told)
{
    // The sound is read, mixed and handed to the running stream during the
    // pause; the stream plays silence (or the continuous masker) until its
    // first sample is due, a gated masker's lead before the word. A failure
    // still ends the presentation only when the pause is over.
    PreparedSound prepared;
    try {
        prepared = prepare(stimulus, onset);
        const auto lead = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(static_cast<double>(prepared.word_offset) / std::max(1, prepared.rate)));
        output_.schedule(std::move(prepared.sound), onset - lead);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        std::this_thread::sleep_until(onset);
        tell_sound_ended(listener, {std::nullopt, failure, planned_mix(stimulus)}, told);
        return;
    }
    // The pictures are scaled during the pause and the sound and handed to
    // the GUI thread as soon as they are ready, so that it has them at hand
    // the moment the sound ends; the device's thread outranks the workers.
    PictureJobs jobs(stimulus);
    auto pictures_told = std::async(std::launch::async, [&] {
        PicturesReady ready = jobs.take();
        tell_pictures_ready(listener, std::move(ready), told);
    });
    SoundEnded ended;
    ended.mix = prepared.mix;
    try {
        ended.report = output_.wait_until_heard();
        word_times(*ended.report, prepared);
        ended.mix = heard_mix(prepared.mix, *ended.report);
    } catch (...) {
        ended.failure = std::current_exception();
        jobs.leave();
    }
    tell_sound_ended(listener, std::move(ended), told);
    // Its failure (a post that could not be made) is this timeline's.
    pictures_told.get();
}

void Presentation::run_sequentially(const Stimulus& stimulus, SteadyTime onset, const Listener& listener, Told& told)
{
    std::this_thread::sleep_until(onset);
    SoundEnded ended;
    try {
        PreparedSound prepared = prepare(stimulus, std::nullopt);
        ended.mix = prepared.mix;
        output_.schedule(std::move(prepared.sound), std::nullopt);
        ended.report = output_.wait_until_heard();
        word_times(*ended.report, prepared);
        ended.mix = heard_mix(prepared.mix, *ended.report);
    } catch (...) {
        ended.failure = std::current_exception();
        ended.mix = planned_mix(stimulus);
    }
    const bool heard = !ended.failure;
    tell_sound_ended(listener, std::move(ended), told);
    if (!heard)
        return;
    PicturesReady ready;
    for (std::size_t i = 0; i < ready.pictures.size() && !ready.failure; ++i) {
        try {
            ready.pictures[i] = scale_picture(stimulus, i);
        } catch (...) {
            ready.failure = std::current_exception();
            ready.pictures = {};
        }
    }
    tell_pictures_ready(listener, std::move(ready), told);
}

void Presentation::tell_sound_ended(const Listener& listener, SoundEnded ended, Told& told)
{
    post_([sound_ended = listener.sound_ended, ended = std::move(ended)]() mutable { sound_ended(std::move(ended)); });
    told.sound = true;
}

void Presentation::tell_pictures_ready(const Listener& listener, PicturesReady ready, Told& told)
{
    post_([pictures_ready = listener.pictures_ready, ready = std::move(ready)]() mutable {
        pictures_ready(std::move(ready));
    });
    told.pictures = true;
}

// The GUI thread fails a presentation on whichever word comes first: a
// failed sound, or a sound heard and pictures failed.
void Presentation::tell_failure(const Listener& listener, std::exception_ptr failure, Told& told) noexcept
{
    try {
        if (!told.sound)
            tell_sound_ended(listener, {std::nullopt, failure}, told);
        else if (!told.pictures)
            tell_pictures_ready(listener, {{}, failure}, told);
    } catch (...) {
        // Nothing can reach the GUI thread now (it is out of memory, or going).
    }
}

}  // namespace tovrin::present
