/*
 * Plays short clicks at known times, finds them again in what the input recorded, and turns the
 * differences into statistics, a verdict and an exit status. run_self_test records throughout,
 * plays the clicks one after another, and searches the recording once the last has sounded. It
 * keeps two times per click, the program's report and the moment the input heard it, both relative
 * to the click's target. report_self_test works on those numbers alone and needs no device.
 */
#include "check/selftest.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>

#include "media/sound.hpp"
#include "media/soundinput.hpp"
#include "media/soundoutput.hpp"

namespace tovrin::check {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The rate the clicks are made at: what most devices and mixers run at.
constexpr int rate = 48000;

double ms(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

// Two decimals whatever the system's language.
std::string ms_text(double value)
{
    char text[32];
    // The fixed format can outgrow the buffer for huge values, which gives "?". to_chars writes no
    // closing null, so the string is built from the two ends.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

// 5 ms of a 1 kHz square wave in stereo: its first sample is loud, so that
// its start is sharp at the input too.
media::Sound click_sound()
{
    media::Sound click;
    click.path = "the self-test's click";
    click.channels = 2;
    click.rate = rate;
    // 48000 / 200 is 240 frames, which is 5 ms.
    click.frames = rate / 200;
    for (std::int64_t i = 0; i < click.frames; ++i) {
        // The level flips every 48000 / 2000 = 24 frames: frames 0 to 23 are high, 24 to 47 low.
        // That is a period of 48 frames, or 1 kHz, and five whole periods in the click.
        const auto level = static_cast<std::int16_t>((i / (rate / 2000)) % 2 == 0 ? 24000 : -24000);
        // Pushed twice, as left and right samples are interleaved.
        click.int16_samples.push_back(level);
        click.int16_samples.push_back(level);
    }
    return click;
}

struct Spread {
    double mean = 0, sd = 0, low = 0, high = 0;
};

// Needs at least one value: an empty list would divide by zero and dereference the end iterator.
// report_self_test returns before calling it when nothing was heard.
Spread spread_of(const std::vector<double>& values)
{
    Spread s;
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    double squares = 0;
    for (const double v : values)
        squares += (v - s.mean) * (v - s.mean);
    // Divides by the number of values, not one less, so a single click gives 0. For 1 and 3 the
    // mean is 2, the squares sum to 2 and the SD is 1.
    s.sd = std::sqrt(squares / static_cast<double>(values.size()));
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    s.low = *low;
    s.high = *high;
    return s;
}

// The first frame of at least `threshold` whose time lies in [from, to].
std::optional<Clock::time_point> heard_between(const media::SoundInput& input, Clock::time_point from,
                                               Clock::time_point to, float threshold)
{
    const std::int64_t recorded = input.frames();
    // The middle of the recording serves as the anchor from which other times are turned into
    // frame numbers.
    const auto reference_time = input.time_of(recorded / 2);
    if (!reference_time)
        return std::nullopt;
    const auto frame_of = [&](Clock::time_point t) {
        // An estimate that takes the input to run at exactly the nominal rate; a real device
        // drifts a little from it, more so far from the anchor.
        return recorded / 2 + static_cast<std::int64_t>(std::llround(ms(t - *reference_time) * rate / 1000.0));
    };
    // Starts 10 ms (480 frames) early, and the next line reads 10 ms past the end, to allow for
    // error in the estimate. A window of 550 ms is 26400 frames, so 27360 are read unless the
    // start is cut off at 0.
    const std::int64_t first = std::max<std::int64_t>(0, frame_of(from) - rate / 100);
    const std::vector<float> samples = input.samples(first, frame_of(to) - first + rate / 100);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < threshold)
            continue;
        const auto at = input.time_of(first + static_cast<std::int64_t>(i));
        // The estimate just picks which samples to read; the input's own time for the frame
        // decides. A loud sample in the margin is passed over and the search goes on.
        if (at && *at >= from && *at <= to)
            return at;
    }
    return std::nullopt;
}

}  // namespace

int run_self_test(const SelfTestOptions& options, std::ostream& out)
{
    // Zero or a negative number still plays one click.
    const int count = std::max(1, options.clicks);
    std::vector<ClickResult> results;
    try {
        // Opened before the output, so that the recording is already under way when the quiet is
        // measured and the clicks come.
        media::SoundInput input(options.input, rate, count * 1.5 + 10);
        media::SoundOutput output(options.output);
        const media::Sound click = click_sound();
        output.open(media::format_of(click), "the self-test's click");
        if (!output.wait_until_running(3s))
            throw media::PlaybackError("the output device did not start taking samples within 3 s");
        out << "Self-test: " << count << " clicks on " << output.device_description() << ", heard back on "
            << input.device_description() << ".\n";
        // What the input hears of the room and the cable before any click.
        std::this_thread::sleep_for(600ms);
        // Reads back the last half second, which the 600 ms pause before it is there to fill.
        const std::vector<float> quiet = input.samples(input.frames() - rate / 2, rate / 2);
        float noise = 0;
        for (const float sample : quiet)
            noise = std::max(noise, std::abs(sample));
        // Four times the loudest quiet sample, but at least 0.02 of full scale: a noise peak of
        // 0.01 gives 0.04, one of 0.001 gives 0.02. The click itself is made at about 0.73. A
        // threshold above 0.5 brings a warning and the test carries on.
        const float threshold = std::max(0.02F, 4 * noise);
        if (threshold > 0.5F)
            out << "The input is loud before any click (peak " << ms_text(noise)
                << " of full scale): turn its level down or quieten the room.\n";

        std::mt19937 random(std::random_device{}());
        // Holds a click until the analysis; report stays empty if it did not play.
        struct Played {
            Clock::time_point target;
            std::optional<media::PlaybackReport> report;
        };
        std::vector<Played> played;
        for (int k = 0; k < count; ++k) {
            // Waits 100 to 399 ms at random, so that the clicks don't all fall at the same place
            // in the device's buffer.
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 300));
            // As the task plays a sound: a second after it was asked for.
            const auto target = Clock::now() + 1s;
            Played p{target, std::nullopt};
            // Caught here, inside the loop, so that one failed click doesn't end the test. The
            // outer handler is for failures that leave nothing to measure.
            try {
                output.schedule(click, target);
                // Blocks until this click is done, so the next is not scheduled on top of it.
                p.report = output.wait_until_heard();
            } catch (const media::PlaybackError& error) {
                out << "Click " << k + 1 << " did not play: " << error.what() << "\n";
            }
            played.push_back(p);
        }
        // The search looks up to 500 ms past a target, so the recording has to run on that long
        // after the last click.
        std::this_thread::sleep_for(500ms);
        for (const Played& p : played) {
            if (!p.report)
                continue;
            ClickResult result;
            result.reported_ms = ms(p.report->first_sample - p.target);
            // Any one of the three is enough: a late start, a gap in the samples or doubt about
            // the clock.
            result.flagged = p.report->late > Clock::duration::zero() || p.report->underflows > 0 ||
                             p.report->clock_doubt > Clock::duration::zero();
            // Targets are more than 1.1 s apart, so this window can't reach the next click. A
            // click heard before its target gives a negative time, down to -50 ms.
            if (const auto heard = heard_between(input, p.target - 50ms, p.target + 500ms, threshold))
                result.heard_ms = ms(*heard - p.target);
            results.push_back(result);
        }
        if (input.overflows() > 0)
            out << "The input dropped samples " << input.overflows()
                << " times: the figures below may miss clicks.\n";
    } catch (const media::PlaybackError& error) {
        out << "The self-test cannot play or hear: " << error.what() << "\n";
        return 2;
    }
    if (static_cast<int>(results.size()) < count)
        out << count - static_cast<int>(results.size()) << " of " << count << " clicks did not play.\n";
    return report_self_test(results, out);
}

int report_self_test(const std::vector<ClickResult>& clicks, std::ostream& out)
{
    std::vector<double> heard;
    std::vector<double> unreported;
    int flagged = 0;
    for (const ClickResult& click : clicks) {
        // Counted before the test for being heard, so a flagged click that the input missed still
        // counts.
        flagged += click.flagged ? 1 : 0;
        if (!click.heard_ms)
            continue;
        heard.push_back(*click.heard_ms);
        // The target cancels out, leaving the delay the devices did not report: heard at 12.5 ms
        // and reported at 10.0 ms gives 2.5 ms.
        unreported.push_back(*click.heard_ms - click.reported_ms);
    }
    if (heard.empty()) {
        out << "No click came back to the input. Lead the sound output into an input (a cable from the "
               "headphone socket to the line input, or a microphone at the speaker), choose that input with "
               "--input-device NAME (--sound-devices lists the outputs; the system's sound settings, the "
               "inputs), and turn its level up.\n";
        return 2;
    }
    // The first spread shows how steadily clicks start against their targets; the second shows how
    // well the program's own report follows what was heard.
    const Spread start = spread_of(heard);
    const Spread gap = spread_of(unreported);
    out << "Clicks heard: " << heard.size() << " of " << clicks.size() << ".\n";
    out << "Each click's start as the input heard it, against its target (a second after it was asked for): "
           "mean "
        << ms_text(start.mean) << " ms, SD " << ms_text(start.sd) << " ms, from " << ms_text(start.low) << " to "
        << ms_text(start.high) << " ms.\n";
    out << "Heard against the program's own report of each start (what the data file's onset_ms gets): mean "
        << ms_text(gap.mean) << " ms, SD " << ms_text(gap.sd) << " ms. The mean is an offset of this PC's output "
        << "and input together that the devices do not report (positive: heard later than reported): the same "
        << "for every trial, so differences between trials hold; subtract it where the absolute time matters. "
        << "The SD is how far a trial's onset_ms may be off on this PC.\n";
    if (flagged > 0)
        out << flagged << " of " << clicks.size()
            << " clicks the program itself reported late, broken up or in doubt.\n";
    const bool all_heard = heard.size() == clicks.size();
    // Judges scatter, not delay: clicks heard at 40.0, 40.4 and 40.8 ms have an SD of about 0.33
    // ms and pass that limit in spite of the 40 ms. A single flagged click is enough to fail.
    const bool steady = start.sd <= 1.0 && gap.sd <= 1.0 && flagged == 0 && all_heard;
    if (steady) {
        out << "Verdict: steady. On this PC each sound starts within SD " << ms_text(start.sd)
            << " ms of its place, with a constant offset of " << ms_text(gap.mean)
            << " ms between the devices' report and what the input hears.\n";
        return 0;
    }
    out << "Verdict: not steady enough for timing to a millisecond on this PC (the aim: every click heard, none "
           "flagged, SD at most 1 ms). Close other programs, choose a card's own device with --sound-device "
           "(or --exclusive on Windows), and run the self-test again.\n";
    return 1;
}

}  // namespace tovrin::check
