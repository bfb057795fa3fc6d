#include "check/timingtest.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>

#include "media/clockfit.hpp"
#include "media/sound.hpp"
#include "media/soundinput.hpp"
#include "media/soundoutput.hpp"
#include "support/text.hpp"
#include "support/utf8_path.hpp"
#include "taskfiles/timingfile.hpp"
#include "taskfiles/trialfile.hpp"

namespace tovrin::check {

namespace {

using namespace std::chrono_literals;

// The rate the clicks are made at: what most devices and mixers run at.
constexpr int rate = 48000;

double ms(SteadyClock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

std::string ms_text(double value)
{
    return fixed(value, 2);
}

// 5 ms of a 1 kHz square wave in stereo: its first sample is loud, so that
// its start is sharp at the input too.
media::Sound click_sound()
{
    media::Sound click;
    click.path = "the timing test's click";
    click.channels = 2;
    click.rate = rate;
    click.frames = rate / 200;
    for (std::int64_t i = 0; i < click.frames; ++i) {
        const auto level = static_cast<std::int16_t>((i / (rate / 2000)) % 2 == 0 ? 24000 : -24000);
        click.int16_samples.push_back(level);
        click.int16_samples.push_back(level);
    }
    return click;
}

// How the clicks' errors spread: mean and SD, extremes, 99th percentile.
struct Moments {
    double mean = 0, sd = 0, low = 0, high = 0, p99 = 0;
};

Moments moments_of(std::vector<double> values)
{
    Moments s;
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    double squares = 0;
    for (const double v : values)
        squares += (v - s.mean) * (v - s.mean);
    s.sd = std::sqrt(squares / static_cast<double>(values.size()));
    std::sort(values.begin(), values.end());
    s.low = values.front();
    s.high = values.back();
    // Nearest rank: the smallest value that at least 99 % of them do not exceed.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(values.size())));
    s.p99 = values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
    return s;
}

// The first frame of at least `threshold` whose time lies in [from, to].
std::optional<SteadyClock::time_point> heard_between(const media::SoundInput& input, SteadyClock::time_point from,
                                               SteadyClock::time_point to, float threshold)
{
    const std::int64_t recorded = input.frames();
    const auto reference_time = input.time_of(recorded / 2);
    if (!reference_time)
        return std::nullopt;
    const auto frame_of = [&](SteadyClock::time_point t) {
        return recorded / 2 + static_cast<std::int64_t>(std::llround(ms(t - *reference_time) * rate / 1000.0));
    };
    const std::int64_t first = std::max<std::int64_t>(0, frame_of(from) - rate / 100);
    const std::vector<float> samples = input.samples(first, frame_of(to) - first + rate / 100);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < threshold)
            continue;
        const auto at = input.time_of(first + static_cast<std::int64_t>(i));
        if (at && *at >= from && *at <= to)
            return at;
    }
    return std::nullopt;
}

}  // namespace

int run_timing_test(const TimingTestOptions& options, std::ostream& out)
{
    const int count = std::max(1, options.clicks);
    std::vector<ClickResult> results;
    TimingSetup setup;
    setup.exclusive = options.output.exclusive;
    const auto began = std::chrono::system_clock::now();
    try {
        media::SoundInput input(options.input, rate, count * 1.5 + 10);
        media::SoundOutput output(options.output);
        const media::Sound click = click_sound();
        output.open(media::format_of(click), "the timing test's click");
        if (!output.wait_until_running(3s))
            throw media::PlaybackError("the output device did not start taking samples within 3 s");
        setup.output_device = output.device_description();
        setup.input_device = input.device_description();
        out << "Timing test: " << count << " clicks on " << setup.output_device << ", heard back on "
            << setup.input_device << ".\n";
        // What the input hears of the room and the cable before any click.
        // Meanwhile the output's clock settles from the stream's start (under
        // Wine it stepped by 230 ms then, which put the first click in doubt),
        // as a session's does before its first item: a click due within the
        // program's lookback for steps, 2 s, of that would be flagged for it,
        // and through a sound server one before its clock line rests on its
        // whole window too.
        const auto settled_by = SteadyClock::now() + 8s;
        std::this_thread::sleep_for(2500ms);
        while (output.clock_fit().blocks < static_cast<int>(media::LowerEnvelope::most_blocks) &&
               SteadyClock::now() < settled_by)
            std::this_thread::sleep_for(50ms);
        const std::vector<float> quiet = input.samples(input.frames() - rate / 2, rate / 2);
        float noise = 0;
        for (const float sample : quiet)
            noise = std::max(noise, std::abs(sample));
        const float threshold = std::max(0.02F, 4 * noise);
        if (threshold > 0.5F)
            out << "The input is loud before any click (peak " << ms_text(noise)
                << " of full scale): turn its level down or quieten the room.\n";

        std::mt19937 random(std::random_device{}());
        struct Played {
            SteadyClock::time_point target;
            std::optional<media::PlaybackReport> report;
        };
        std::vector<Played> played;
        for (int k = 0; k < count; ++k) {
            // A random wait, so that no click falls at the same place of the
            // device's buffer as the one before.
            std::this_thread::sleep_for(std::chrono::microseconds(100000 + random() % 300000));
            // As the task plays a sound: a second after it was asked for.
            const auto target = SteadyClock::now() + 1s;
            Played p{target, std::nullopt};
            try {
                output.schedule(click, target);
                p.report = output.wait_until_heard();
            } catch (const media::PlaybackError& error) {
                out << "Click " << k + 1 << " did not play: " << error.what() << "\n";
            }
            played.push_back(p);
        }
        setup.input_latency_ms = input.latency() * 1000;
        if (const auto stream = output.stream_info()) {
            setup.rate = stream->rate;
            setup.buffer_frames = stream->buffer_frames;
            setup.output_latency_ms = stream->output_latency * 1000;
        }
        std::this_thread::sleep_for(500ms);
        // A click may come back well before its target: the output's report
        // counts all its buffers hold as still to play and the input's takes
        // its whole reported delay off, while a cable, or a sound server's
        // monitor, may hold little of either (85 ms early on JACK with long
        // periods, 95 ms through Wine's WASAPI). Half a second either side:
        // the clicks are more than 1.1 s apart, so no window reaches another.
        constexpr auto within = 500ms;
        for (const Played& p : played) {
            ClickResult result;
            if (!p.report) {
                result.flag = "not played";
                results.push_back(result);
                continue;
            }
            result.reported_ms = ms(p.report->first_sample - p.target);
            result.underflows = p.report->underflows;
            std::vector<std::string> why;
            if (p.report->late > SteadyClock::duration::zero())
                why.push_back("started " + ms_text(ms(p.report->late)) + " ms late");
            if (p.report->underflows > 0)
                why.push_back("broken up " + std::to_string(p.report->underflows) + " times");
            if (p.report->clock_doubt > SteadyClock::duration::zero())
                why.push_back("its time in doubt by " + ms_text(ms(p.report->clock_doubt)) + " ms");
            for (const std::string& reason : why)
                result.flag += (result.flag.empty() ? "" : ", ") + reason;
            if (const auto heard = heard_between(input, p.target - within, p.target + within, threshold)) {
                // Frames are timed by the input's readings three seconds
                // either side: a loss among them puts this one late by it.
                if (input.dropped_near(*heard, 3500ms))
                    result.near_input_loss = true;
                else
                    result.heard_ms = ms(*heard - p.target);
            }
            results.push_back(result);
        }
        setup.input_overflows = input.overflows();
    } catch (const media::PlaybackError& error) {
        out << "The timing test cannot play or hear: " << error.what() << "\n";
        return 2;
    }
    TimingVerdict verdict = report_timing_test(setup, results, out);
    verdict.row.insert(verdict.row.begin(), {"time", taskfiles::iso8601(began, false)});
    const std::filesystem::path file = utf8_path(options.dir) / taskfiles::timing_file_name;
    if (const auto problem = taskfiles::append_timing_row(file, verdict.row)) {
        out << "The run could not be added to " << path_utf8(file) << ": " << *problem << "\n";
        return std::max(verdict.status, 1);
    }
    out << "Added to " << path_utf8(file) << ".\n";
    return verdict.status;
}

TimingVerdict report_timing_test(const TimingSetup& setup, const std::vector<ClickResult>& clicks,
                                 std::ostream& out)
{
    TimingVerdict verdict;
    auto& row = verdict.row;
    row = {{"output_device", setup.output_device},
           {"input_device", setup.input_device},
           {"mode", setup.exclusive ? "exclusive" : "shared"},
           {"rate", std::to_string(setup.rate)},
           {"buffer_frames", std::to_string(setup.buffer_frames)},
           {"output_latency_ms", ms_text(setup.output_latency_ms)},
           {"input_latency_ms", ms_text(setup.input_latency_ms)},
           {"clicks", std::to_string(clicks.size())},
           {"version", TOVRIN_VERSION}};
    std::vector<double> heard;
    std::vector<double> unreported;
    int flagged = 0;
    int underruns = 0;
    int unmeasured = 0;
    for (const ClickResult& click : clicks) {
        flagged += click.flag.empty() ? 0 : 1;
        unmeasured += click.near_input_loss ? 1 : 0;
        underruns += click.underflows;
        if (!click.heard_ms)
            continue;
        heard.push_back(*click.heard_ms);
        unreported.push_back(*click.heard_ms - click.reported_ms);
    }
    row.insert(row.end(), {{"heard", std::to_string(heard.size())},
                           {"flagged", std::to_string(flagged)},
                           {"underruns", std::to_string(underruns)}});
    out << "Device: " << setup.output_device << ", " << (setup.exclusive ? "exclusive" : "shared") << " mode, "
        << setup.rate << " Hz, buffer " << setup.buffer_frames << " frames; output latency "
        << ms_text(setup.output_latency_ms) << " ms and input latency " << ms_text(setup.input_latency_ms)
        << " ms as the devices report them.\n";
    if (heard.empty()) {
        out << "No click came back to the input. Lead the sound output into an input (a cable from the "
               "headphone socket to the line input, or a microphone at the speaker), choose that input with "
               "--input-device NAME (--sound-devices lists the outputs; the system's sound settings, the "
               "inputs), and turn its level up.\n";
        row.emplace_back("verdict", "nothing heard");
        verdict.status = 2;
        return verdict;
    }
    const Moments start = moments_of(heard);
    const Moments gap = moments_of(unreported);
    const double round_trip = gap.mean + setup.output_latency_ms + setup.input_latency_ms;
    row.insert(row.end(), {{"round_trip_ms", ms_text(round_trip)},
                           {"mean_ms", ms_text(start.mean)},
                           {"sd_ms", ms_text(start.sd)},
                           {"p99_ms", ms_text(start.p99)},
                           {"max_ms", ms_text(start.high)},
                           {"unreported_ms", ms_text(gap.mean)},
                           {"report_sd_ms", ms_text(gap.sd)}});
    out << "Clicks heard: " << heard.size() << " of " << clicks.size() << "; underruns: " << underruns << ".\n";
    out << "Round trip, output to input: " << ms_text(round_trip) << " ms (the reported latencies and "
        << ms_text(gap.mean) << " ms that the devices leave unreported).\n";
    out << "Each click's start as the input heard it, against its target (a second after it was asked for): "
           "mean "
        << ms_text(start.mean) << " ms, SD " << ms_text(start.sd) << " ms, 99th percentile " << ms_text(start.p99)
        << " ms, maximum " << ms_text(start.high) << " ms (least " << ms_text(start.low) << " ms).\n";
    out << "Heard against the program's own report of each start (what the data file's onset_ms gets): mean "
        << ms_text(gap.mean) << " ms, SD " << ms_text(gap.sd) << " ms. The mean is an offset of this PC's output "
        << "and input together that the devices do not report (positive: heard later than reported): the same "
        << "for every trial, so differences between trials hold; subtract it where the absolute time matters. "
        << "The SD is how far a trial's onset_ms may be off on this PC.\n";
    if (flagged > 0) {
        out << flagged << " of " << clicks.size()
            << " clicks the program itself reported late, broken up, in doubt or not played:";
        // Each with what the input heard of it, so that a lab sees whether
        // the program's doubt was borne out.
        const char* separator = " ";
        for (std::size_t k = 0; k < clicks.size(); ++k) {
            const ClickResult& click = clicks[k];
            if (click.flag.empty())
                continue;
            out << separator << "click " << k + 1 << " (" << click.flag;
            if (click.heard_ms)
                out << "; heard " << ms_text(*click.heard_ms - click.reported_ms - gap.mean)
                    << " ms off the mean offset";
            out << ")";
            separator = "; ";
        }
        out << ".\n";
    }
    const bool all_heard = heard.size() == clicks.size();
    if (setup.input_overflows > 0)
        out << "The input dropped samples " << setup.input_overflows << " times; " << unmeasured
            << (unmeasured == 1 ? " click" : " clicks")
            << " within 3.5 s of a loss were left unmeasured, as the loss puts their times late.\n";
    const bool steady =
        start.sd <= 1.0 && gap.sd <= 1.0 && flagged == 0 && all_heard && setup.input_overflows == 0;
    if (steady) {
        out << "Verdict: steady. On this PC each sound starts within SD " << ms_text(start.sd)
            << " ms of its place, with a constant offset of " << ms_text(gap.mean)
            << " ms between the devices' report and what the input hears.\n";
        row.emplace_back("verdict", "steady");
        verdict.status = 0;
        return verdict;
    }
    out << "Verdict: not steady enough for timing to a millisecond on this PC (the aim: every click heard, none "
           "flagged, SD at most 1 ms). Close other programs, choose a card's own device with --sound-device "
           "(or --exclusive on Windows), and run the timing test again.\n";
    row.emplace_back("verdict", "not steady");
    verdict.status = 1;
    return verdict;
}

}  // namespace tovrin::check
