#include "heard_mix.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tovrin::testing {
namespace {

constexpr double quiet_threshold = 4.0 / 32768;   // above the rounding of a silent stream
constexpr double masked_correlation = 0.95;       // the masker file found under a probe

double db(double power_ratio)
{
    return 10 * std::log10(power_ratio);
}

double rms(std::span<const double> x)
{
    double sum = 0;
    for (const double v : x)
        sum += v * v;
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// One channel of the recording, re full scale, with zeros beyond its ends
// so that a window may reach past them.
class Channel {
public:
    Channel(const QuadRecording& recording, int channel)
    {
        samples_.resize(static_cast<std::size_t>(recording.frames()));
        for (std::size_t t = 0; t < samples_.size(); ++t)
            samples_[t] = recording.samples[t * static_cast<std::size_t>(recording.channels) +
                                            static_cast<std::size_t>(channel)] / 32768.0;
    }
    double operator[](std::int64_t t) const
    {
        return t < 0 || t >= size() ? 0.0 : samples_[static_cast<std::size_t>(t)];
    }
    std::int64_t size() const { return static_cast<std::int64_t>(samples_.size()); }

private:
    std::vector<double> samples_;
};

// The masker looped: its frame `offset` frames after `anchor` of the file.
struct MaskerAt {
    const std::vector<double>* file = nullptr;
    std::int64_t file_frame_at_zero = 0;   // the file's frame under recording frame 0
    double operator()(std::int64_t t) const
    {
        const auto n = static_cast<std::int64_t>(file->size());
        return (*file)[static_cast<std::size_t>(((file_frame_at_zero + t) % n + n) % n)];
    }
};

// Where in the masker file the recording's frames from `probe` on lie: the
// file frame of highest normalised correlation, and that correlation.
std::pair<std::int64_t, double> find_in_masker(const Channel& x, std::int64_t probe, std::int64_t length,
                                               const std::vector<double>& masker)
{
    const auto n = static_cast<std::int64_t>(masker.size());
    double probe_energy = 0;
    for (std::int64_t k = 0; k < length; ++k)
        probe_energy += x[probe + k] * x[probe + k];
    if (probe_energy <= 0 || n < length)
        return {0, 0.0};
    // The file doubled, so that every window is one run of memory.
    std::vector<double> doubled(masker);
    doubled.insert(doubled.end(), masker.begin(), masker.end());
    std::vector<double> p(static_cast<std::size_t>(length));
    for (std::int64_t k = 0; k < length; ++k)
        p[static_cast<std::size_t>(k)] = x[probe + k];
    std::int64_t best = 0;
    double best_score = -1;
    for (std::int64_t o = 0; o < n; ++o) {
        const double* m = doubled.data() + o;
        double dot = 0;
        for (std::int64_t k = 0; k < length; ++k)
            dot += p[static_cast<std::size_t>(k)] * m[k];
        if (dot > best_score) {
            best_score = dot;
            best = o;
        }
    }
    double window_energy = 0;
    for (std::int64_t k = 0; k < length; ++k)
        window_energy += doubled[static_cast<std::size_t>(best + k)] * doubled[static_cast<std::size_t>(best + k)];
    return {best, best_score / std::sqrt(probe_energy * window_energy)};
}

// The masker's gain on `x` over [from, to): least squares.
double gain_over(const Channel& x, const MaskerAt& m, std::int64_t from, std::int64_t to)
{
    double xm = 0;
    double mm = 0;
    for (std::int64_t t = from; t < to; ++t) {
        xm += x[t] * m(t);
        mm += m(t) * m(t);
    }
    return mm > 0 ? xm / mm : 0.0;
}

// The masker's envelope around `t` (its gain over 45 frames, re `full`).
double envelope_at(const Channel& x, const MaskerAt& m, std::int64_t t, double full)
{
    return gain_over(x, m, t - 22, t + 23) / full;
}

// The frame (interpolated) where the envelope first reaches `level` going
// from `from` towards `to` (either way).
double crossing(const Channel& x, const MaskerAt& m, double full, std::int64_t from, std::int64_t to,
                double level)
{
    const std::int64_t step = to >= from ? 1 : -1;
    double before = envelope_at(x, m, from, full);
    for (std::int64_t t = from + step; t != to; t += step) {
        const double now = envelope_at(x, m, t, full);
        if (now >= level && before < level)
            return static_cast<double>(t - step) + static_cast<double>(step) * (level - before) / (now - before);
        before = now;
    }
    throw std::runtime_error("the masker's ramp does not reach " + std::to_string(level) + " of its level between frames " +
                             std::to_string(from) + " and " + std::to_string(to));
}

// Where a raised-cosine ramp of `ramp` frames begins (`on`: the masker's
// first frame, its envelope 0 there) or ends (its last, 0 there): the
// frame, to a twentieth, at which the masker so shaped fits the recording
// best around `guess`, by least squares.
double fit_ramp(const Channel& x, const MaskerAt& m, double g, double guess, double ramp, bool on)
{
    const auto envelope = [&](double from_edge) {
        if (from_edge <= 0)
            return 0.0;
        return from_edge >= ramp ? 1.0 : 0.5 * (1 - std::cos(M_PI * from_edge / ramp));
    };
    const auto from = static_cast<std::int64_t>(std::floor(guess - ramp - 200));
    const auto to = static_cast<std::int64_t>(std::ceil(guess + ramp + 200));
    const auto misfit = [&](double edge) {
        double sum = 0;
        for (std::int64_t t = from; t <= to; ++t) {
            const double u = on ? static_cast<double>(t) - edge : edge - static_cast<double>(t);
            const double e = x[t] - g * envelope(u) * m(t);
            sum += e * e;
        }
        return sum;
    };
    double best = guess;
    double best_misfit = misfit(guess);
    for (double step : {1.0, 0.05}) {
        const double centre = best;
        const double reach = step == 1.0 ? 150.0 : 1.0;
        for (double edge = centre - reach; edge <= centre + reach; edge += step) {
            const double now = misfit(edge);
            if (now < best_misfit) {
                best_misfit = now;
                best = edge;
            }
        }
    }
    return best;
}

// Runs of sound on either ear, apart by `gap` frames of silence or more.
std::vector<std::pair<std::int64_t, std::int64_t>> runs_of_sound(const Channel& left, const Channel& right,
                                                                 std::int64_t gap)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (std::int64_t t = 0; t < left.size(); ++t) {
        if (std::abs(left[t]) <= quiet_threshold && std::abs(right[t]) <= quiet_threshold)
            continue;
        if (!runs.empty() && t - runs.back().second < gap)
            runs.back().second = t;
        else
            runs.emplace_back(t, t);
    }
    return runs;
}

}  // namespace

std::vector<double> full_scale(std::span<const std::int16_t> samples)
{
    std::vector<double> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = samples[i] / 32768.0;
    return out;
}

std::vector<HeardPresentation> hear(const QuadRecording& recording, const KnownSounds& known)
{
    const auto ms = [&](double milliseconds) {
        return static_cast<std::int64_t>(std::lround(milliseconds * recording.rate / 1000));
    };
    const Channel ears[2] = {Channel(recording, 0), Channel(recording, 1)};
    const Channel trigger(recording, known.trigger_channel - 1);
    std::vector<Channel> spares;
    for (int c = 2; c < recording.channels; ++c)
        if (c != known.trigger_channel - 1)
            spares.emplace_back(recording, c);
    const double masker_rms_db = 20 * std::log10(rms(known.masker));
    const auto word_frames = static_cast<std::int64_t>(known.word.size());
    double word_energy = 0;
    for (const double w : known.word)
        word_energy += w * w;

    std::vector<HeardPresentation> heard;
    for (const auto& [first, last] : runs_of_sound(ears[0], ears[1], ms(100))) {
        if (last - first < ms(10))
            continue;   // a click, not a presentation
        HeardPresentation p;
        p.first = first;
        p.last = last;

        // The masker, where it is there: found in its file from a probe just
        // past its ramp on the louder ear, then its gain on each ear over a
        // noise-only stretch of the lead.
        const std::int64_t probe = first + ms(known.ramp_ms + 10);
        const std::int64_t probe_length = 1024;
        double probe_energy[2] = {0, 0};
        for (int e = 0; e < 2; ++e)
            for (std::int64_t k = 0; k < probe_length; ++k)
                probe_energy[e] += ears[e][probe + k] * ears[e][probe + k];
        const int louder = probe_energy[1] > probe_energy[0] ? 1 : 0;
        const auto [found, correlation] = find_in_masker(ears[louder], probe, probe_length, known.masker);
        const MaskerAt masker{&known.masker, found - probe};
        std::int64_t flat_from = first;
        std::int64_t flat_to = last + 1;
        if (correlation > masked_correlation) {
            p.masked = true;
            const std::int64_t lead_to = probe + ms(300);
            const double full = gain_over(ears[louder], masker, probe, lead_to);
            const double on_half = crossing(ears[louder], masker, full, first - ms(50), probe, 0.5);
            const double off_half = crossing(ears[louder], masker, full, last + ms(50), last - ms(known.ramp_ms + 50), 0.5);
            const auto at = [](double frame) { return static_cast<std::int64_t>(std::lround(frame)); };
            const double on_10 = crossing(ears[louder], masker, full, at(on_half) - ms(known.ramp_ms), at(on_half) + ms(known.ramp_ms), 0.1);
            const double on_90 = crossing(ears[louder], masker, full, at(on_half) - ms(known.ramp_ms), at(on_half) + ms(known.ramp_ms), 0.9);
            const double off_10 = crossing(ears[louder], masker, full, at(off_half) + ms(known.ramp_ms), at(off_half) - ms(known.ramp_ms), 0.1);
            const double off_90 = crossing(ears[louder], masker, full, at(off_half) + ms(known.ramp_ms), at(off_half) - ms(known.ramp_ms), 0.9);
            // A raised cosine is at 10 % and 90 % of its way at 0.205 and
            // 0.795 of its length, and half-way at its middle.
            const double spread = 0.795 - 0.205;
            p.ramp_on_ms = (on_90 - on_10) / spread * 1000 / recording.rate;
            p.ramp_off_ms = (off_10 - off_90) / spread * 1000 / recording.rate;
            const double ramp = known.ramp_ms * recording.rate / 1000;
            const double half_ramp = ramp / 2;
            p.masker_start = fit_ramp(ears[louder], masker, full, on_half - half_ramp, ramp, true);
            p.masker_end = fit_ramp(ears[louder], masker, full, off_half + half_ramp, ramp, false);
            const auto n = static_cast<std::int64_t>(known.masker.size());
            p.masker_file_frame = ((masker.file_frame_at_zero + at(p.masker_start)) % n + n) % n;
            flat_from = at(on_half + half_ramp) + 1;
            flat_to = at(off_half - half_ramp);
            for (int e = 0; e < 2; ++e) {
                HeardEar& ear = p.ears[e];
                const double g = gain_over(ears[e], masker, probe, lead_to);
                std::vector<double> lead;
                for (std::int64_t t = probe; t < lead_to; ++t)
                    lead.push_back(ears[e][t]);
                ear.lead_rms_db = 20 * std::log10(rms(lead));
                // An ear the masker is not routed to has none of it, beyond rounding.
                ear.masked = std::abs(g) > 1e-3 * std::abs(full);
                if (ear.masked) {
                    ear.masker_gain = g;
                    ear.masker_level_db = 20 * std::log10(std::abs(g)) + masker_rms_db;
                }
            }
        }

        // Each ear with its masker taken out: what is left is the word.
        std::vector<double> residual[2];
        for (int e = 0; e < 2; ++e) {
            residual[e].resize(static_cast<std::size_t>(last + ms(300) - first + 1 + ms(300)));
            for (std::size_t i = 0; i < residual[e].size(); ++i) {
                const std::int64_t t = first - ms(300) + static_cast<std::int64_t>(i);
                const bool flat = t >= flat_from && t < flat_to;
                residual[e][i] = ears[e][t] - (p.ears[e].masked && flat ? p.ears[e].masker_gain * masker(t) : 0.0);
            }
        }
        const std::int64_t base = first - ms(300);
        double energy[2] = {0, 0};
        for (int e = 0; e < 2; ++e)
            for (std::int64_t t = flat_from; t < flat_to; ++t)
                energy[e] += residual[e][static_cast<std::size_t>(t - base)] * residual[e][static_cast<std::size_t>(t - base)];
        p.word_ear = energy[1] > energy[0] ? 1 : 0;
        const std::vector<double>& r = residual[p.word_ear];
        const auto r_at = [&](std::int64_t t) {
            const std::int64_t i = t - base;
            return i < 0 || i >= static_cast<std::int64_t>(r.size()) ? 0.0 : r[static_cast<std::size_t>(i)];
        };

        // The word's first sample: roughly where it first reaches half its
        // peak, then exactly where its own waveform fits best (a tone's
        // neighbouring periods differ by its ramp and by the fraction of a
        // sample its period is off a whole number).
        double peak = 0;
        for (std::int64_t t = flat_from; t < flat_to; ++t)
            peak = std::max(peak, std::abs(r_at(t)));
        std::int64_t rough = flat_from;
        while (rough < flat_to && std::abs(r_at(rough)) < peak / 2)
            ++rough;
        double best_score = -1;
        for (std::int64_t d = rough - ms(10); d <= rough + ms(2); ++d) {
            double score = 0;
            for (std::int64_t k = 0; k < word_frames; ++k)
                score += r_at(d + k) * known.word[static_cast<std::size_t>(k)];
            if (score > best_score) {
                best_score = score;
                p.word_first = d;
            }
        }
        p.word_gain = best_score / word_energy;
        double left_over = 0;
        for (std::int64_t k = 0; k < word_frames; ++k) {
            const double e = r_at(p.word_first + k) - p.word_gain * known.word[static_cast<std::size_t>(k)];
            left_over += e * e;
        }
        p.fit_residual_db = db(left_over / (p.word_gain * p.word_gain * word_energy));
        for (int e = 0; e < 2; ++e) {
            double sum = 0;
            for (std::int64_t k = 0; k < word_frames; ++k) {
                const std::int64_t i = p.word_first + k - base;
                const double v = i < 0 || i >= static_cast<std::int64_t>(residual[e].size())
                                     ? 0.0 : residual[e][static_cast<std::size_t>(i)];
                sum += v * v;
            }
            p.ears[e].word_level_db = db(sum / static_cast<double>(word_frames));
        }
        if (p.masked) {
            p.snr_db = p.ears[p.word_ear].word_level_db - p.ears[p.word_ear].masker_level_db;
            p.lead_ms = (static_cast<double>(p.word_first) - p.masker_start) * 1000 / recording.rate;
            p.lag_ms = (p.masker_end - static_cast<double>(p.word_first + word_frames - 1)) * 1000 / recording.rate;
        }

        // Nothing where neither sound is, nor on the spare channels.
        const std::int64_t sound_from = p.masked ? static_cast<std::int64_t>(std::floor(p.masker_start)) : p.word_first;
        const std::int64_t sound_to = p.masked ? static_cast<std::int64_t>(std::ceil(p.masker_end)) : p.word_first + word_frames;
        for (std::int64_t t = sound_from - ms(300); t < sound_to + ms(300); ++t) {
            if (t < sound_from || t >= sound_to)
                for (const Channel& ear : ears)
                    p.outside_peak = std::max(p.outside_peak, std::abs(ear[t]));
            for (const Channel& spare : spares)
                p.spare_peak = std::max(p.spare_peak, std::abs(spare[t]));
        }

        // The trigger: the first frame at half full scale or more from the
        // sound's start less 300 ms, and how long it stays there.
        for (std::int64_t t = sound_from - ms(300); t < sound_to + ms(300); ++t)
            if (trigger[t] >= 0.5) {
                p.trigger_first = t;
                while (trigger[t] >= 0.5)
                    ++t;
                p.trigger_frames = t - *p.trigger_first;
                break;
            }
        heard.push_back(p);
    }
    return heard;
}

}  // namespace tovrin::testing
