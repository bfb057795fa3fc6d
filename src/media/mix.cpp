/*
 * Measures how loud a word and a masker are, works out the gains that bring them to their targets,
 * and sums them into one sound in the stream's channels. level_db gives the levels that gains_for
 * takes; mix measures nothing itself and applies the gains it finds in its plan. Samples of either
 * format are read as doubles with full scale at 1.0, so the sum may go beyond full scale on the
 * way and is held only when it is written out in the word's format. No state is kept between
 * calls, except in the random generator that the caller hands to random_start.
 */
#include "media/mix.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace tovrin::media {

namespace {

// Dividing by this takes -32768 to exactly -1.0, while 32767 stays just below 1.0; the int16
// output of mix is scaled back by the same factor.
constexpr double int16_scale = 32768.0;

double sample_at(const Sound& sound, std::size_t index)
{
    return sound.format == SampleFormat::int16 ? sound.int16_samples[index] / int16_scale
                                               : static_cast<double>(sound.float32_samples[index]);
}

// Counts single samples over all channels, not frames.
std::size_t sample_count(const Sound& sound)
{
    return sound.format == SampleFormat::int16 ? sound.int16_samples.size() : sound.float32_samples.size();
}

// Level over the whole file, pauses included, with all channels pooled into one mean square. A
// constant 0.5 gives 10 * log10(0.25), about -6 dB. An empty or all-zero sound gives minus
// infinity, which gains_for recognises as silence.
double file_rms_db(const Sound& sound)
{
    const std::size_t count = sample_count(sound);
    double sum = 0;
    for (std::size_t index = 0; index < count; ++index) {
        const double value = sample_at(sound, index);
        sum += value * value;
    }
    if (count == 0 || sum == 0)
        return -std::numeric_limits<double>::infinity();
    return 10 * std::log10(sum / static_cast<double>(count));
}

// ITU-T P.56 (12/2011) method B: a sample is active while the envelope,
// |x| smoothed twice with a 0.03 s time constant, is at or above a
// threshold, and for a 0.2 s hangover after; the level is the energy over
// the active samples at the threshold that lies 15.9 dB (the margin) below
// that level, interpolated between the thresholds of a 2 dB ladder. The
// channels of a frame count as one: their mean |x| and mean square.
double active_speech_db(const Sound& sound)
{
    constexpr double time_constant_s = 0.03;
    constexpr double hangover_s = 0.2;
    constexpr double margin_db = 15.9;
    constexpr double step_db = 2;
    constexpr double lowest_db = -120;   // below an int16 file's smallest step
    // One threshold every 2 dB from -120 to 0 makes 61.
    constexpr int thresholds = static_cast<int>(-lowest_db / step_db) + 1;   // up to 0 dB

    if (sound.frames <= 0 || sound.channels <= 0 || sound.rate <= 0)
        return -std::numeric_limits<double>::infinity();
    const double rate = sound.rate;
    // The share of the old value that the smoothing keeps per frame: at 48000 Hz it is
    // exp(-1/1440), so the envelope falls to about 37 % in 1440 frames. It depends on the rate, so
    // that the time constant does not.
    const double g = std::exp(-1.0 / (rate * time_constant_s));
    const auto hangover = static_cast<std::int64_t>(std::ceil(hangover_s * rate));
    std::vector<double> threshold(thresholds);
    // The thresholds are compared with an amplitude, hence the division by 20, not 10.
    for (int j = 0; j < thresholds; ++j)
        threshold[static_cast<std::size_t>(j)] = std::pow(10.0, (lowest_db + step_db * j) / 20);
    std::vector<std::int64_t> active(thresholds, 0);
    // Frames since the envelope last reached each threshold; past the
    // hangover from the start, so that leading silence is not active.
    std::vector<std::int64_t> since(thresholds, hangover);

    const auto width = static_cast<std::size_t>(sound.channels);
    double p = 0;
    double q = 0;
    double energy = 0;
    for (std::int64_t frame = 0; frame < sound.frames; ++frame) {
        double magnitude = 0;
        double square = 0;
        const std::size_t first = static_cast<std::size_t>(frame) * width;
        for (std::size_t channel = 0; channel < width; ++channel) {
            const double value = sample_at(sound, first + channel);
            magnitude += std::abs(value);
            square += value * value;
        }
        magnitude /= static_cast<double>(width);
        // Energy is summed over every frame, active or not; only the divisor differs between
        // thresholds further down.
        energy += square / static_cast<double>(width);
        p = g * p + (1 - g) * magnitude;
        q = g * q + (1 - g) * p;
        // A frame that reaches one threshold also reaches all lower ones, so the active counts can
        // only stay equal or fall as j rises. After the envelope drops below a threshold, exactly
        // `hangover` more frames count, unless it is reached again before.
        for (std::size_t j = 0; j < threshold.size(); ++j) {
            if (q >= threshold[j]) {
                ++active[j];
                since[j] = 0;
            } else if (since[j] < hangover) {
                ++active[j];
                ++since[j];
            }
        }
    }
    // Silence has to leave here, before the logarithms below would be taken of zero.
    if (energy == 0)
        return -std::numeric_limits<double>::infinity();

    // The level measured over each threshold's active samples, less the
    // threshold and the margin: positive at low thresholds, falling to
    // below zero as the threshold climbs towards the level.
    double previous_level = 0;
    double previous_excess = 0;
    for (int j = 0; j < thresholds; ++j) {
        const auto count = active[static_cast<std::size_t>(j)];
        // No frame reached this threshold, so there is nothing to divide by. If even the lowest
        // was never reached, the level is taken over all frames; otherwise the last level measured
        // stands.
        if (count == 0)
            return j == 0 ? 10 * std::log10(energy / static_cast<double>(sound.frames)) : previous_level;
        const double level = 10 * std::log10(energy / static_cast<double>(count));
        const double excess = level - (lowest_db + step_db * j) - margin_db;
        // The first threshold at or past the margin ends the search. Say the level is -25.9 dB at
        // threshold -42 (excess 0.2) and -25.7 dB at -40 (excess -1.6): the fraction is 0.2 / 1.8,
        // about 0.11, and the result about -25.88 dB.
        if (excess <= 0) {
            if (j == 0)
                return level;
            const double fraction = previous_excess / (previous_excess - excess);
            return previous_level + fraction * (level - previous_level);
        }
        previous_level = level;
        previous_excess = excess;
    }
    // Comes here when the excess is still positive at the 0 dB threshold, that is, with a level
    // above 15.9 dB.
    return previous_level;
}

// Decibels to an amplitude factor: -20 dB gives 0.1, 0 dB gives 1.
double gain(double db)
{
    return std::pow(10.0, db / 20);
}

// Which output channel each of a sound's channels goes to, and at what
// factor: a mono sound or a sound on both ears on channels 1 and 2 (its
// further channels on their own, as fitted_to places them); on one ear the
// mean of all its channels.
struct Route {
    std::vector<std::vector<double>> weight;   // [out channel][sound channel]
};

// Builds the weights for one sound. Those not set stay 0, so output channels it does not go to get
// nothing from it. `left` and `right` are plain factors with the sound's gain already in them.
// Writing to the second ear needs at least two output channels, which mix checks before it calls
// this.
Route route(int sound_channels, int out_channels, Ear ear, double left, double right,
            const std::string& what)
{
    if (sound_channels < 1)
        throw PlaybackError(what + " has no channels");
    // Holds for one ear too, although the mean would need only one output channel.
    if (sound_channels > out_channels)
        throw PlaybackError(what + " has " + std::to_string(sound_channels) + " channels, more than the stream's " +
                            std::to_string(out_channels));
    Route result;
    result.weight.assign(static_cast<std::size_t>(out_channels),
                         std::vector<double>(static_cast<std::size_t>(sound_channels), 0.0));
    auto& w = result.weight;
    const double mean = 1.0 / sound_channels;
    switch (ear) {
    case Ear::both:
        if (sound_channels == 1) {
            w[0][0] = left;
            w[1][0] = right;
        } else {
            // Channels from the third on get 1.0 here, without the sound's gain; mix multiplies it
            // in afterwards.
            for (int channel = 0; channel < sound_channels; ++channel)
                w[static_cast<std::size_t>(channel)][static_cast<std::size_t>(channel)] =
                    channel == 0 ? left : channel == 1 ? right : 1.0;
        }
        break;
    case Ear::left:
        // With two channels and `left` at 0.5 each weight is 0.25, so samples of 0.4 and 0.2 come
        // out as 0.15.
        for (auto& factor : w[0])
            factor = mean * left;
        break;
    case Ear::right:
        for (auto& factor : w[1])
            factor = mean * right;
        break;
    }
    return result;
}

// Adds `sound`, routed, at out frame `at` onward; frame f of the sound
// taken as its frame (start + f) modulo its length when it loops.
void add_routed(std::vector<double>& out, int out_channels, const Sound& sound, const Route& routing,
                std::int64_t at, std::int64_t frames, std::int64_t start, const std::vector<double>* envelope)
{
    const auto width = static_cast<std::size_t>(sound.channels);
    const auto out_width = static_cast<std::size_t>(out_channels);
    std::vector<double> in(width);
    std::int64_t source = start;
    for (std::int64_t frame = 0; frame < frames; ++frame, ++source) {
        // The word is asked for exactly its own length from frame 0 and so never wraps; a masker
        // shorter than the mix starts over here.
        if (source >= sound.frames)
            source = 0;
        const std::size_t first = static_cast<std::size_t>(source) * width;
        for (std::size_t channel = 0; channel < width; ++channel)
            in[channel] = sample_at(sound, first + channel);
        const double shape = envelope ? (*envelope)[static_cast<std::size_t>(frame)] : 1.0;
        double* target = out.data() + static_cast<std::size_t>(at + frame) * out_width;
        for (std::size_t o = 0; o < out_width; ++o) {
            const auto& factors = routing.weight[o];
            double sum = 0;
            for (std::size_t channel = 0; channel < width; ++channel)
                sum += factors[channel] * in[channel];
            target[o] += shape * sum;
        }
    }
}

}  // namespace

double level_db(const Sound& sound, LevelMeasure measure)
{
    return measure == LevelMeasure::active_speech ? active_speech_db(sound) : file_rms_db(sound);
}

// Turns measured levels into gains, where a gain is the wanted level less the measured one.
// Without an SNR target the word is taken to play alone. With one, either the masker's level is
// fixed and the speech follows (adapt_speech), or the other way round; a target that is not given
// leaves the leading sound at its own level.
Gains gains_for(const LevelTargets& targets, double word_level_db, double masker_level_db)
{
    const bool quiet = !targets.snr_db.has_value();
    // A silent file has no level to bring anywhere, nor to set the other's
    // level from: its gain would be infinite.
    if (!std::isfinite(word_level_db) && (!quiet || targets.speech_db))
        throw PlaybackError("the word is silent, so it has no level to set");
    if (!quiet && !std::isfinite(masker_level_db))
        throw PlaybackError("the masker is silent, so it has no level to set");
    Gains result;
    // Without a speech target the gain is 0, so a silent word passes here with a level of minus
    // infinity.
    if (quiet) {
        result.speech_level_db = targets.speech_db.value_or(word_level_db);
        result.word_gain_db = targets.speech_db ? *targets.speech_db - word_level_db : 0;
        result.masker_level_db = -std::numeric_limits<double>::infinity();
        return result;
    }
    // With the masker target at -25 dB and an SNR of -5 dB the speech goes to -30 dB; a word
    // measured at -32 dB then gets +2 dB. The speech target has no effect on the levels in this
    // branch, nor the masker target in the other.
    if (targets.adapt_speech) {
        result.masker_level_db = targets.masker_db.value_or(masker_level_db);
        result.speech_level_db = result.masker_level_db + *targets.snr_db;
    } else {
        result.speech_level_db = targets.speech_db.value_or(word_level_db);
        result.masker_level_db = result.speech_level_db - *targets.snr_db;
    }
    result.word_gain_db = result.speech_level_db - word_level_db;
    result.masker_gain_db = result.masker_level_db - masker_level_db;
    return result;
}

// Checks the plan, adds the word, adds the masker under it from the first frame to the last,
// writes the trigger, then converts to the word's format. The order matters for the trigger, which
// must replace what the sounds put on its channel.
Mixed mix(const Sound& word, const MixPlan& plan)
{
    if (plan.channels < 2)
        throw PlaybackError("a mix needs a stream of two channels at least, not " + std::to_string(plan.channels));
    // Channels are numbered from 1 and 0 means no trigger; the first two belong to the ears.
    if (plan.trigger_channel != 0 && (plan.trigger_channel < 3 || plan.trigger_channel > plan.channels))
        throw PlaybackError("the trigger cannot go on channel " + std::to_string(plan.trigger_channel) +
                            ": it needs a channel from 3 to the stream's " + std::to_string(plan.channels) +
                            ", beyond the ears");
    if (plan.trigger_frames < 0 || plan.lead_frames < 0 || plan.lag_frames < 0 || plan.ramp_frames < 0)
        throw PlaybackError("a mix of \"" + word.path + "\" was asked for a negative length");
    const Sound* masker = plan.masker;
    if (masker) {
        // An empty masker would make the remainder for its start point divide by zero.
        if (masker->frames <= 0)
            throw PlaybackError("the masker \"" + masker->path + "\" has no samples");
        // Frames are added one to one, so two rates would play one of the sounds at the wrong
        // speed.
        if (masker->rate != word.rate)
            throw PlaybackError("the masker \"" + masker->path + "\" is at " + std::to_string(masker->rate) +
                                " Hz and the word \"" + word.path + "\" at " + std::to_string(word.rate) +
                                " Hz: they must be fitted to one rate first");
    }
    const double left = gain(plan.left_db);
    const double right = gain(plan.right_db);
    const double word_gain = gain(plan.word_gain_db);
    Route word_route = route(word.channels, plan.channels, plan.ear, left * word_gain, right * word_gain,
                             "the word \"" + word.path + "\"");
    // route gave channels from the third on no gain. For a sound on one ear these weights are 0
    // and stay so.
    for (std::size_t channel = 2; channel < word_route.weight.size(); ++channel)
        for (auto& factor : word_route.weight[channel])
            factor *= word_gain;

    // Lead and lag are stretches of masker alone, so without a masker they fall away and the word
    // starts at frame 0. With a lead of 4800, a word of 24000 and a lag of 2400 frames the mix has
    // 31200.
    const std::int64_t lead = masker ? plan.lead_frames : 0;
    const std::int64_t lag = masker ? plan.lag_frames : 0;
    const std::int64_t frames = lead + word.frames + lag;
    const auto out_width = static_cast<std::size_t>(plan.channels);
    std::vector<double> out(static_cast<std::size_t>(frames) * out_width, 0.0);

    add_routed(out, plan.channels, word, word_route, lead, word.frames, 0, nullptr);
    if (masker) {
        const double masker_gain = gain(plan.masker_gain_db);
        Route masker_route = route(masker->channels, plan.channels, plan.masker_ear, left * masker_gain,
                                   right * masker_gain, "the masker \"" + masker->path + "\"");
        for (std::size_t channel = 2; channel < masker_route.weight.size(); ++channel)
            for (auto& factor : masker_route.weight[channel])
                factor *= masker_gain;
        // Raised-cosine on and off ramps, each at most half the masker so
        // that they never overlap; the first and the last sample are 0.
        const std::int64_t ramp = std::min(plan.ramp_frames, frames / 2);
        std::vector<double> envelope(static_cast<std::size_t>(frames), 1.0);
        for (std::int64_t frame = 0; frame < ramp; ++frame) {
            // A ramp of 4 frames runs 0, 0.146, 0.5, 0.854 and then stays at 1. A ramp of 0 skips
            // the loop, so nothing is divided by zero.
            const double shape = 0.5 * (1 - std::cos(std::numbers::pi * static_cast<double>(frame) /
                                                     static_cast<double>(ramp)));
            envelope[static_cast<std::size_t>(frame)] = shape;
            envelope[static_cast<std::size_t>(frames - 1 - frame)] = shape;
        }
        // Any start point is brought into the masker, as add_routed needs: with 1000 frames, 2300
        // becomes 300 and -300 becomes 700.
        std::int64_t start = plan.masker_start % masker->frames;
        if (start < 0)
            start += masker->frames;
        add_routed(out, plan.channels, *masker, masker_route, 0, frames, start, &envelope);
    }

    Mixed result;
    result.word_offset = lead;
    // The pulse begins with the word, not with the masker, and ends with the mix if it is longer
    // than what remains. All other frames of the channel are set to 0, whatever was mixed there.
    if (plan.trigger_channel != 0) {
        const auto channel = static_cast<std::size_t>(plan.trigger_channel - 1);
        for (std::int64_t frame = 0; frame < frames; ++frame)
            out[static_cast<std::size_t>(frame) * out_width + channel] =
                frame >= lead && frame < lead + plan.trigger_frames ? 1.0 : 0.0;
    }

    Sound& sound = result.sound;
    sound.path = word.path;
    sound.format = word.format;
    sound.channels = plan.channels;
    sound.rate = word.rate;
    sound.frames = frames;
    sound.resampled = word.resampled;
    // Only the word's own conversion is counted here, not the masker's.
    sound.clipped_in_conversion = word.clipped_in_conversion;
    // Without a trigger this is out_width, which no remainder of out_width can equal, so no
    // channel is left out.
    const auto trigger = plan.trigger_channel == 0 ? out_width : static_cast<std::size_t>(plan.trigger_channel - 1);
    // The trigger's pulse is full scale by design: the peak is the sound's.
    for (std::size_t index = 0; index < out.size(); ++index)
        if (index % out_width != trigger)
            result.peak = std::max(result.peak, std::abs(out[index]));
    // The peak was taken before this, so it can exceed 1.0 and show by how much the mix goes over.
    if (word.format == SampleFormat::int16) {
        sound.int16_samples.resize(out.size());
        for (std::size_t index = 0; index < out.size(); ++index) {
            const double scaled = std::nearbyint(out[index] * int16_scale);
            const double held = std::clamp(scaled, -32768.0, 32767.0);
            // The pulse's 1.0 scales to 32768 and is held at 32767, which would otherwise count as
            // a clip in each of its frames.
            if (held != scaled && index % out_width != trigger)
                ++result.clipped_samples;
            sound.int16_samples[index] = static_cast<std::int16_t>(held);
        }
    } else {
        sound.float32_samples.resize(out.size());
        for (std::size_t index = 0; index < out.size(); ++index) {
            const double held = std::clamp(out[index], -1.0, 1.0);
            // A float pulse of exactly 1.0 is not changed by the clamp, so the trigger needs no
            // exception here.
            if (held != out[index])
                ++result.clipped_samples;
            sound.float32_samples[index] = static_cast<float>(held);
        }
    }
    return result;
}

// Draws a start frame for the masker, each equally likely, and advances the caller's generator.
std::int64_t random_start(std::int64_t masker_frames, std::mt19937_64& random)
{
    if (masker_frames <= 0)
        throw PlaybackError("a masker of no frames has no start point");
    // Both bounds are included, hence the 1 less; with no frames the range would be upside down,
    // which the distribution does not allow.
    return std::uniform_int_distribution<std::int64_t>(0, masker_frames - 1)(random);
}

}  // namespace tovrin::media
