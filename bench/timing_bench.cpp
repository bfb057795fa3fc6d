// Stimulus timing of the Next handler as the subject meets it, for both
// presentation orders, each on a quiet machine and under load (a busy loop
// per core): from the press to the sound's first sample at the device, from
// its last sample to the four pictures on the screen, and gaps in between.
//
// The task window runs on the offscreen platform with a task of 4000 x 3000
// JPEG pictures and a one-second tone. The tone plays through PortAudio and
// ALSA's default device into a PulseAudio null sink of the benchmark's own,
// which takes samples in real time; parec records the sink's monitor, and the
// tone's first and last samples are found in that recording. Every
// presentation is one repetition; the orders' repetitions are interleaved.
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>
#include <portaudio.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "support/realtime/monitor_recorder.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"
#include "photo_like.hpp"
#include "support/realtime/private_pulse.hpp"
#include "task/taskstate.hpp"
#include "ui/dialogs.hpp"
#include "ui/session.hpp"
#include "ui/taskwindow.hpp"

namespace {

using tovrin::realtime::MonitorRecorder;
using tovrin::realtime::PrivatePulse;
using tovrin::ui::PresentationOrder;
using Clock = std::chrono::steady_clock;

constexpr int rate = 44100;
// 441 Hz fits 441 whole periods into the second, and a cosine starts and
// ends on a peak: the first and the last sample are loud, the onset sharp.
constexpr int tone_hz = 441;
constexpr double amplitude = 16384;
constexpr std::int64_t tone_frames = rate;
constexpr int default_presentations = 20;
// A common desktop screen; it sets the size the pictures are scaled to.
const QSize screen(1920, 1080);
// How long after the pictures the recording is read: the last sample's time
// comes from the readings of the quarter second after it.
constexpr auto settle = std::chrono::milliseconds(300);

double ms(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

// --- Inputs ---------------------------------------------------------------

void write_tone(const std::filesystem::path& path)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(tone_frames));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::cos(2 * std::numbers::pi * tone_hz * static_cast<double>(i) / rate)));
    tovrin::testing::write_wav(path, rate, 1, samples);
}

// A task in the working directory whose items all play the tone and show the
// same four photos, so that every presentation does the same work.
void write_task(int items)
{
    std::filesystem::create_directories("pic");
    std::filesystem::create_directories("picwav");
    for (int k = 1; k <= 4; ++k) {
        const QImage photo = tovrin::bench::photo_like(4000, 3000, false, static_cast<unsigned>(k), 60 * k);
        if (!photo.save(QStringLiteral("pic/choice%1.jpg").arg(k), "JPEG"))
            throw std::runtime_error("cannot write pic/choice" + std::to_string(k) + ".jpg");
    }
    QImage placeholder(64, 48, QImage::Format_RGB32);
    placeholder.fill(QColor(200, 200, 200));
    if (!placeholder.save(QStringLiteral("pic/qq.png"), "PNG"))
        throw std::runtime_error("cannot write pic/qq.png");
    write_tone("picwav/tone.wav");
    std::ofstream csv("tovrin.csv", std::ios::trunc);
    csv << "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n";
    for (int item = 1; item <= items; ++item)
        csv << item << ",tone.wav,choice1.jpg,choice2.jpg,choice3.jpg,choice4.jpg,1\n";
    if (!csv)
        throw std::runtime_error("cannot write tovrin.csv");
}

// --- The device's own latency ---------------------------------------------

struct DeviceLatency {
    std::string device;
    double default_high_ms = 0;
    double stream_ms = 0;
};

// What PortAudio reports for a stream opened as playback opens one: the
// default device, its default high latency, the tone's format. PortAudio is
// closed again, so that each presentation starts it afresh as in a real run.
DeviceLatency output_latency()
{
    if (Pa_Initialize() != paNoError)
        throw std::runtime_error("Pa_Initialize failed");
    DeviceLatency latency;
    PaStream* stream = nullptr;
    PaStreamParameters parameters{};
    parameters.device = Pa_GetDefaultOutputDevice();
    if (parameters.device != paNoDevice) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(parameters.device);
        latency.device = info->name;
        latency.default_high_ms = info->defaultHighOutputLatency * 1000;
        parameters.channelCount = 1;
        parameters.sampleFormat = paInt16;
        // As playback asks: the default high latency, at least 100 ms.
        parameters.suggestedLatency = std::max(info->defaultHighOutputLatency, 0.1);
        if (Pa_OpenStream(&stream, nullptr, &parameters, rate, paFramesPerBufferUnspecified, paNoFlag,
                          nullptr, nullptr) == paNoError) {
            latency.stream_ms = Pa_GetStreamInfo(stream)->outputLatency * 1000;
            Pa_CloseStream(stream);
        }
    }
    Pa_Terminate();
    if (stream == nullptr)
        throw std::runtime_error("PortAudio cannot open the default output device");
    return latency;
}

// --- Finding the tone in the recording ------------------------------------

// The tone's first and last sample in the recording, and how many samples
// between them are silence the tone does not have (the device ran dry).
struct Heard {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t silent = 0;
};

// Near its zero crossings the tone stays below a sixteenth of its amplitude
// for two samples at most; a longer quiet run is a gap.
std::int64_t silent_samples(std::span<const std::int16_t> tone)
{
    constexpr std::int64_t longest_crossing = 2;
    std::int64_t silent = 0;
    std::int64_t run = 0;
    for (const std::int16_t sample : tone) {
        if (std::abs(sample) < amplitude / 16) {
            ++run;
            continue;
        }
        if (run > longest_crossing)
            silent += run;
        run = 0;
    }
    return silent;
}

Heard find_tone(const MonitorRecorder::Span& span)
{
    const auto loud = [](std::int16_t sample) { return std::abs(sample) >= amplitude / 2; };
    const auto first = std::find_if(span.samples.begin(), span.samples.end(), loud);
    if (first == span.samples.end())
        throw std::runtime_error("the tone is not in the recording between the press and the pictures");
    if (first == span.samples.begin())
        throw std::runtime_error("the recording is not silent at the press");
    const auto last = std::find_if(span.samples.rbegin(), span.samples.rend(), loud).base();
    Heard heard;
    heard.first = span.first + (first - span.samples.begin());
    heard.last = span.first + (last - span.samples.begin()) - 1;
    heard.silent = silent_samples(std::span(first, last));
    return heard;
}

// --- The task window on the real-time device -------------------------------

struct Presentation {
    double press_to_sound_ms = 0;
    double sound_end_to_pictures_ms = 0;
    double sound_ms = 0;         // as recorded: 1000 unless samples were lost or added
    double gap_ms = 0;           // silence within it
    double handler_ms = 0;       // press to pictures
    // The program's own figure for the same presentation, as the per-trial
    // data file's onset_ms gets it: from its press time to the first sample
    // by the stream's clock.
    double onset_ms = 0;
    // The recording less onset_ms, both from the program's press time: how
    // wrong the data file's column is.
    double recording_less_onset_ms = 0;
    double press_stamp_ms = 0;   // the program's press time after the button's release
    // Whether the rig, not the program, moves the figures: how far the
    // recording's mapping at the onset lies from a line through two seconds
    // of it, and how far that line's points scatter.
    double rig_above_line_ms = 0;
    double rig_residual_ms = 0;
    double clock_fit_residual_ms = 0;   // the stream's own fit, after the sound
    bool late = false;
    int sequence = 0;   // its place in the run: the conditions are interleaved
};

// Shows nothing and notes what would have been shown: a box during the
// benchmark is a failure (the log could not be written, say).
class NoDialogs final : public tovrin::ui::Dialogs {
public:
    std::optional<QString> ask_text(QWidget*, const QString&, const QString&) override { return std::nullopt; }
    void inform(QWidget*, const QString& title, const QString& text) override { note(title, text); }
    void warn(QWidget*, const QString& title, const QString& text) override { note(title, text); }

    std::optional<std::string> unexpected;

private:
    void note(const QString& title, const QString& text)
    {
        unexpected = "unexpected box \"" + title.toStdString() + "\": " + text.toStdString();
    }
};

class TimingRig {
public:
    TimingRig(MonitorRecorder& recorder, int items)
        : recorder_(recorder)
    {
        write_task(items);
        window_ = std::make_unique<tovrin::ui::TaskWindow>(screen, session_, dialogs_);
        window_->show();
        if (!QTest::qWaitForWindowExposed(window_.get()))
            throw std::runtime_error("the task window was not exposed");
        next_button_ = window_->findChild<QPushButton*>(QStringLiteral("next_button"));
        if (next_button_ == nullptr)
            throw std::runtime_error("the task window has no next_button");
        // `released` comes right before `clicked`, whose first slot is the
        // window's nextsti; ours, connected later, runs after it has returned
        // (at once: the presentation goes on while the event loop runs).
        QObject::connect(next_button_, &QPushButton::released, [this] { released_at_ = Clock::now(); });
        QObject::connect(next_button_, &QPushButton::clicked, [this] { handled_at_ = Clock::now(); });
    }

    Presentation present(PresentationOrder order)
    {
        refill_pool();
        window_->set_presentation_order(order);
        const std::size_t pool_before = session_.state.to_show.size();
        released_at_.reset();
        handled_at_.reset();
        QTest::mouseClick(next_button_, Qt::LeftButton);
        if (!released_at_ || !handled_at_)
            throw std::runtime_error("the click did not reach the Next button");
        if (!QTest::qWaitFor([&] { return window_->settled(); }, 30000))
            throw std::runtime_error("the presentation did not end");
        const auto presented_at = Clock::now();
        if (dialogs_.unexpected)
            throw std::runtime_error(*dialogs_.unexpected);
        if (session_.state.to_show.size() + 1 != pool_before)
            throw std::runtime_error("the presentation failed (see the report above)");
        const auto& times = window_->presentation_times();
        const auto pictures_shown = times.pictures_shown;
        if (!pictures_shown)
            throw std::runtime_error("the handler did not note when the pictures were shown");
        if (!times.sound)
            throw std::runtime_error("the handler did not note when the sound was heard");
        const tovrin::media::PlaybackReport own = *times.sound;
        const auto press = times.press;
        const double fit_residual = window_->clock_fit().residual;

        recorder_.wait_until(presented_at + settle, std::chrono::seconds(2));
        const Heard heard = find_tone(recorder_.between(*released_at_, presented_at));
        const auto onset = recorder_.time_of(heard.first);
        // The sound has ended when its last sample has been taken; the next would come a sample later.
        const auto end = recorder_.time_of(heard.last) + std::chrono::nanoseconds(1'000'000'000 / rate);
        Presentation result;
        result.press_to_sound_ms = ms(onset - *released_at_);
        result.sound_end_to_pictures_ms = ms(*pictures_shown - end);
        result.sound_ms = ms(end - onset);
        result.gap_ms = 1000.0 * static_cast<double>(heard.silent) / rate;
        result.handler_ms = ms(*handled_at_ - *released_at_);
        result.onset_ms = ms(own.first_sample - press);
        result.recording_less_onset_ms = ms(onset - press) - result.onset_ms;
        result.press_stamp_ms = ms(press - *released_at_);
        const MonitorRecorder::MappingCheck mapping = recorder_.check_mapping(heard.first);
        result.rig_above_line_ms = ms(mapping.above_line);
        result.rig_residual_ms = ms(mapping.residual);
        result.clock_fit_residual_ms = 1000 * fit_residual;
        result.late = own.late > Clock::duration::zero();
        return result;
    }

private:
    // Every presentation retires its item; reload before the last one would
    // be kept and Next disabled.
    void refill_pool()
    {
        if (session_.state.to_show.size() < 2)
            tovrin::task::readcsv(session_.settings, session_.state);
    }

    MonitorRecorder& recorder_;
    tovrin::ui::Session session_;
    NoDialogs dialogs_;
    std::unique_ptr<tovrin::ui::TaskWindow> window_;
    QPushButton* next_button_ = nullptr;
    std::optional<Clock::time_point> released_at_;
    std::optional<Clock::time_point> handled_at_;
};

TimingRig* rig = nullptr;

enum class Condition { quiet, loaded };
using Setting = std::pair<PresentationOrder, Condition>;
std::map<Setting, std::vector<Presentation>> results;

std::string name_of(Setting setting)
{
    return std::string(setting.first == PresentationOrder::overlapped ? "overlapped" : "sequential") +
           (setting.second == Condition::quiet ? " quiet" : " loaded");
}

// As many plain busy loops at normal priority as the machine has cores, for
// as long as the object lives.
class BusyLoops {
public:
    BusyLoops()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            loops_.push_back(std::make_unique<tovrin::realtime::ChildProcess>(
                "sh", std::vector<std::string>{"-c", "while :; do :; done"}, -1, -1));
        // Under way before the press.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

private:
    std::vector<std::unique_ptr<tovrin::realtime::ChildProcess>> loops_;
};

// --- The benchmark ----------------------------------------------------------

// The machine is shared: the summary says how busy it was besides.
struct LoadAverage {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = 0;

    void sample()
    {
        double one_minute = 0;
        if (getloadavg(&one_minute, 1) == 1) {
            lowest = std::min(lowest, one_minute);
            highest = std::max(highest, one_minute);
        }
    }
};

LoadAverage load_average;


void BM_nextsti(benchmark::State& state, PresentationOrder order, Condition condition)
{
    Presentation presentation;
    for (auto _ : state) {
        try {
            std::optional<BusyLoops> load;
            load_average.sample();
            if (condition == Condition::loaded)
                load.emplace();
            presentation = rig->present(order);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
        state.SetIterationTime(presentation.handler_ms / 1000);
    }
    if (state.error_occurred())
        return;
    static int presented = 0;
    presentation.sequence = ++presented;
    results[{order, condition}].push_back(presentation);
    state.counters["press_to_sound_ms"] = presentation.press_to_sound_ms;
    state.counters["sound_end_to_pictures_ms"] = presentation.sound_end_to_pictures_ms;
    state.counters["sound_ms"] = presentation.sound_ms;
    state.counters["onset_ms"] = presentation.onset_ms;
    state.counters["recording_less_onset_ms"] = presentation.recording_less_onset_ms;
}

double lowest(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

double highest(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

// One presentation per repetition, timed by the benchmark itself.
void one_presentation_per_repetition(benchmark::internal::Benchmark* presentation)
{
    presentation->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", lowest)
        ->ComputeStatistics("max", highest)
        ->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(BM_nextsti, overlapped_quiet, PresentationOrder::overlapped, Condition::quiet)
    ->Apply(one_presentation_per_repetition);
BENCHMARK_CAPTURE(BM_nextsti, overlapped_loaded, PresentationOrder::overlapped, Condition::loaded)
    ->Apply(one_presentation_per_repetition);
BENCHMARK_CAPTURE(BM_nextsti, sequential_quiet, PresentationOrder::sequential, Condition::quiet)
    ->Apply(one_presentation_per_repetition);
BENCHMARK_CAPTURE(BM_nextsti, sequential_loaded, PresentationOrder::sequential, Condition::loaded)
    ->Apply(one_presentation_per_repetition);

// --- Summary ----------------------------------------------------------------

// Linear interpolation between the closest ranks.
double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    const double position = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    const auto above = std::min(below + 1, values.size() - 1);
    return values[below] + (position - static_cast<double>(below)) * (values[above] - values[below]);
}

double mean_of(const std::vector<double>& values)
{
    double sum = 0;
    for (const double value : values)
        sum += value;
    return sum / static_cast<double>(values.size());
}

double sd_of(const std::vector<double>& values)
{
    const double mean = mean_of(values);
    double squares = 0;
    for (const double value : values)
        squares += (value - mean) * (value - mean);
    return std::sqrt(squares / static_cast<double>(values.size()));
}

std::string describe(const std::vector<double>& values)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.1f [%.1f, %.1f], spread %.1f", quantile(values, 0.5), lowest(values),
                  highest(values), highest(values) - lowest(values));
    return text;
}

// The onset's figures to two decimals: they are read against targets of 1
// and 0.3 ms.
std::string describe_onset(const std::vector<double>& values)
{
    const auto on_time = std::count_if(values.begin(), values.end(), [](double v) { return std::abs(v - 1000) <= 1; });
    char text[160];
    std::snprintf(text, sizeof text, "%.2f [%.2f, %.2f], spread %.2f, SD %.2f, p99 %.2f, %td of %zu within 1 ms",
                  quantile(values, 0.5), lowest(values), highest(values), highest(values) - lowest(values),
                  sd_of(values), quantile(values, 0.99), on_time, values.size());
    return text;
}

std::string describe_agreement(const std::vector<double>& values)
{
    double worst = 0;
    for (const double value : values)
        worst = std::max(worst, std::abs(value));
    char text[96];
    std::snprintf(text, sizeof text, "median %+.2f, spread %.2f, max |diff| %.2f", quantile(values, 0.5),
                  highest(values) - lowest(values), worst);
    return text;
}

template <typename Field>
std::vector<double> column(const std::vector<Presentation>& presentations, Field field)
{
    std::vector<double> values;
    for (const Presentation& presentation : presentations)
        values.push_back(presentation.*field);
    return values;
}

std::string gaps_of(const std::vector<Presentation>& presentations)
{
    const std::vector<double> gaps = column(presentations, &Presentation::gap_ms);
    const auto with_gap = std::count_if(gaps.begin(), gaps.end(), [](double gap) { return gap > 0; });
    char text[64];
    if (with_gap == 0)
        std::snprintf(text, sizeof text, "0 of %zu", presentations.size());
    else
        std::snprintf(text, sizeof text, "%td of %zu, longest %.1f ms", with_gap, presentations.size(),
                      highest(gaps));
    return text;
}

std::string range_of(const std::vector<double>& values)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f [%.2f, %.2f]", quantile(values, 0.5), lowest(values), highest(values));
    return text;
}

void print_summary(const DeviceLatency& latency, double sink_rate, const std::string& server_scheduling)
{
    std::printf("\nStimulus timing, ms: median [min, max], spread (max - min)\n");
    for (const auto& [setting, presentations] : results) {
        if (presentations.empty())
            continue;
        const auto late = std::count_if(presentations.begin(), presentations.end(),
                                        [](const Presentation& p) { return p.late; });
        std::printf("%s, %zu presentations:\n", name_of(setting).c_str(), presentations.size());
        std::printf("  click -> sound onset, recording:  %s\n",
                    describe_onset(column(presentations, &Presentation::press_to_sound_ms)).c_str());
        std::printf("  onset_ms, the program's own:      %s\n",
                    describe_onset(column(presentations, &Presentation::onset_ms)).c_str());
        std::printf("  recording - onset_ms:             %s\n",
                    describe_agreement(column(presentations, &Presentation::recording_less_onset_ms)).c_str());
        std::printf("  sound end -> pictures:            %s\n",
                    describe(column(presentations, &Presentation::sound_end_to_pictures_ms)).c_str());
        std::printf("  gaps: %s; late starts: %td\n", gaps_of(presentations).c_str(), late);
        std::printf("  the program's press after the release: %s; the stream's fit residual: %s\n",
                    range_of(column(presentations, &Presentation::press_stamp_ms)).c_str(),
                    range_of(column(presentations, &Presentation::clock_fit_residual_ms)).c_str());
        std::printf("  the recording's mapping at the onset above its line: %s; the line's residual: %s\n",
                    range_of(column(presentations, &Presentation::rig_above_line_ms)).c_str(),
                    range_of(column(presentations, &Presentation::rig_residual_ms)).c_str());
    }

    // In the order they ran: what one condition leaves behind (the sound
    // server's estimate still settling, say) shows in the next.
    std::vector<std::pair<const Presentation*, std::string>> in_order;
    for (const auto& [setting, presentations] : results)
        for (const Presentation& p : presentations)
            in_order.emplace_back(&p, name_of(setting));
    std::sort(in_order.begin(), in_order.end(),
              [](const auto& a, const auto& b) { return a.first->sequence < b.first->sequence; });
    std::printf("\nPer presentation in the order they ran, ms: click -> onset (recording), onset_ms, recording - "
                "onset_ms, recording's mapping above its line, its residual, the stream's fit residual\n");
    for (const auto& [p, name] : in_order)
        std::printf("  %3d %-18s %8.2f %8.2f %+6.2f %6.2f %6.2f %6.3f%s\n", p->sequence, name.c_str(),
                    p->press_to_sound_ms, p->onset_ms, p->recording_less_onset_ms, p->rig_above_line_ms,
                    p->rig_residual_ms, p->clock_fit_residual_ms, p->late ? "  late" : "");

    std::printf("\nFor the README (condition | click -> onset, recording | onset_ms | recording - onset_ms | "
                "sound end -> pictures | gaps), load average %.1f to %.1f:\n",
                load_average.lowest, load_average.highest);
    for (const auto& [setting, presentations] : results)
        if (!presentations.empty())
            std::printf("| %s | %s | %s | %s | %s | %s |\n", name_of(setting).c_str(),
                        describe_onset(column(presentations, &Presentation::press_to_sound_ms)).c_str(),
                        describe_onset(column(presentations, &Presentation::onset_ms)).c_str(),
                        describe_agreement(column(presentations, &Presentation::recording_less_onset_ms)).c_str(),
                        describe(column(presentations, &Presentation::sound_end_to_pictures_ms)).c_str(),
                        gaps_of(presentations).c_str());

    std::printf("\nSound as recorded, ms (1000 unless samples were lost or added):");
    for (const auto& [setting, presentations] : results)
        if (!presentations.empty())
            std::printf("  %s %.1f", name_of(setting).c_str(),
                        quantile(column(presentations, &Presentation::sound_ms), 0.5));
    std::printf("\nOutput: \"%s\" (ALSA -> PulseAudio null sink, %d Hz mono int16); PortAudio reports "
                "%.1f ms output latency for the stream as playback opens it (default high latency %.1f ms)\n",
                latency.device.c_str(), rate, latency.stream_ms, latency.default_high_ms);
    std::printf("Sink clock: the null sink took %.1f samples per second of the steady clock (%+.0f ppm)\n",
                sink_rate, (sink_rate / rate - 1) * 1e6);
    std::printf("Load: %u busy loops at normal priority in the loaded condition; the 1-minute load average, "
                "sampled before each click, %.1f to %.1f\n",
                std::max(1u, std::thread::hardware_concurrency()), load_average.lowest, load_average.highest);
    std::printf("Sound server's threads: %s\n", server_scheduling.c_str());
}

// --- Set-up and tear-down ----------------------------------------------------

// Removes the scratch folder also when the benchmark is interrupted (Ctrl-C,
// kill); the sound server and the recorder then go by themselves (see
// ChildProcess). The signals are blocked before any other thread starts, so
// that all threads inherit the mask and only this one takes them, outside
// any signal handler.
void remove_when_interrupted(const std::filesystem::path& path)
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop_signals, signal);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::thread([stop_signals, path] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        std::error_code ignored;
        std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(path, ignored);
        std::_Exit(128 + signal);
    }).detach();
}

// How the sound server's threads are scheduled, as `chrt -p` would show:
// the rig must not be what breaks the sound up.
std::string scheduling_of(pid_t server)
{
    int threads = 0;
    int realtime = 0;
    int highest_priority = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/task")) {
        const pid_t thread = std::stoi(task.path().filename().string());
        ++threads;
        const int policy = sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK;
        sched_param priority{};
        if ((policy == SCHED_FIFO || policy == SCHED_RR) && sched_getparam(thread, &priority) == 0) {
            ++realtime;
            highest_priority = std::max(highest_priority, priority.sched_priority);
        }
    }
    return std::to_string(realtime) + " of " + std::to_string(threads) + " at real-time priority" +
           (realtime > 0 ? " (highest " + std::to_string(highest_priority) + ")" : " (the system refused it)");
}

// Our defaults come first, so that the same flags on the command line win.
std::vector<char*> with_defaults(int argc, char** argv, std::vector<std::string>& storage)
{
    storage = {"--benchmark_repetitions=" + std::to_string(default_presentations),
               "--benchmark_enable_random_interleaving=true"};
    std::vector<char*> arguments{argv[0]};
    for (std::string& flag : storage)
        arguments.push_back(flag.data());
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    arguments.push_back(nullptr);
    return arguments;
}

// PortAudio probes every ALSA device at each start, and this machine's ALSA
// reports each card it lacks; a desktop with its cards prints none of that.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void quiet_alsa_probing()
{
    snd_lib_error_set_handler(ignore_alsa_message);
}

int run(int argc, char** argv)
{
    std::vector<std::string> storage;
    std::vector<char*> arguments = with_defaults(argc, argv, storage);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;

    quiet_alsa_probing();
    const tovrin::testing::ScratchDir scratch;  // the working directory while it lives
    remove_when_interrupted(scratch.path());
    std::filesystem::create_directories(scratch.path() / "task");
    // Before anything starts PortAudio: the server, and ALSA's default device on it.
    PrivatePulse pulse(scratch.path() / "pulse", rate, 1);
    MonitorRecorder recorder(PrivatePulse::monitor(), rate, scratch.path() / "pulse" / "parec.log");
    recorder.wait_for_flow(std::chrono::seconds(1), std::chrono::seconds(10));

    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(count, arguments.data());
    std::filesystem::current_path(scratch.path() / "task");

    const DeviceLatency latency = output_latency();
    benchmark::AddCustomContext("output_device", latency.device);
    benchmark::AddCustomContext("output_latency_ms", std::to_string(latency.stream_ms));
    benchmark::AddCustomContext("default_high_output_latency_ms", std::to_string(latency.default_high_ms));
    benchmark::AddCustomContext("hardware_concurrency", std::to_string(std::thread::hardware_concurrency()));

    TimingRig timing(recorder, 4 * default_presentations + 8);
    rig = &timing;
    // The first presentation of each order loads what later ones find loaded.
    timing.present(PresentationOrder::overlapped);
    timing.present(PresentationOrder::sequential);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rig = nullptr;
    print_summary(latency, recorder.measured_rate(), scheduling_of(pulse.server_pid()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        rig = nullptr;
        std::cerr << "tovrin_timing_bench: " << error.what() << "\n";
        return 1;
    }
}
