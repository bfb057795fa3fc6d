/*
 * Turns a word, a sound plan and the lab's noise settings into sound ready to play and a record of
 * its levels. prepare_sound brings the word and any masker to the output stream's rate, measures
 * them, derives gains from the levels wanted, mixes, and refuses a mix that clips. With a
 * continuous masker the word is mixed without it: background_loop gives the masker as a sound of
 * its own, and prepare_sound hands out the gain it needs for this item. plain_mix describes a word
 * played unmixed. The MaskerStore is shared between calls and keeps maskers already read and
 * converted.
 */
#include "present/wordinnoise.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "support/text.hpp"

namespace tovrin::present {

namespace {

using LabEar = taskfiles::LabSettings::Ear;

// Below any level a masker is set to: a quiet item's background.
constexpr double silent_db = -300;

// There is no default label, so a compiler can warn when an enumerator is added; both leaves the
// switch and takes the final return.
media::Ear media_ear(LabEar ear)
{
    switch (ear) {
    case LabEar::left:
        return media::Ear::left;
    case LabEar::right:
        return media::Ear::right;
    case LabEar::both:
        break;
    }
    return media::Ear::both;
}


// The session's calibration for one mix; an ear it lacks fails the presentation.
task::CalibrationReference reference(const NoiseSettings& noise, LabEar word_ear, std::optional<LabEar> masker_ear)
{
    task::CalibrationReference ref = task::calibration_reference(noise.calibration, word_ear, masker_ear);
    if (!ref.missing.empty())
        throw media::PlaybackError(std::string(taskfiles::calibration_file) + " has no measurement for the " +
                                   ref.missing + " ear, which this item plays on: run tovrin --calibrate --ear " +
                                   ref.missing);
    return ref;
}

std::string unit(bool calibrated) { return calibrated ? "dB SPL" : "dBFS"; }

// Rounds to the nearest frame, halves upwards for positive times: 5 ms at 44100 Hz is 220.5 frames
// and gives 221. The product is taken in double, so a long time at a high rate cannot overflow an
// int.
std::int64_t frames_of(int ms, int rate)
{
    return static_cast<std::int64_t>(std::llround(static_cast<double>(ms) * rate / 1000.0));
}

std::string db_text(double db) { return (db >= 0 ? "+" : "") + fixed(db, 2) + " dB"; }

// Builds the error and leaves the throwing to the caller. `peak` is linear with full scale at 1,
// so 1.5 reads as +3.52 dB, and that same figure is how far the levels must come down.
media::PlaybackError clip_error(const std::string& word, const std::string& masker, const task::SoundPlan& plan,
                                double peak)
{
    const double peak_db = 20 * std::log10(peak);
    std::string what = "\"" + word + "\"";
    if (!masker.empty() && plan.snr_db)
        what += " with \"" + masker + "\" at an SNR of " + fixed(*plan.snr_db, 1) + " dB";
    return media::PlaybackError(what + " would clip: its peak is " + db_text(peak_db) +
                                " re full scale, " + fixed(peak_db, 2) +
                                " dB beyond it; it was not played. Lower speech_level_db or masker_level_db by "
                                "at least that much, or raise the SNR.");
}

}  // namespace

NoiseSettings noise_settings(const taskfiles::LabSettings& lab, std::optional<taskfiles::Calibration> calibration)
{
    // Choices between two modes become flags here: a mode other than the one compared with counts
    // as the flag being off.
    NoiseSettings noise;
    noise.continuous = lab.masker_mode == taskfiles::LabSettings::MaskerMode::continuous;
    noise.lead_ms = lab.masker_lead_ms;
    noise.lag_ms = lab.masker_lag_ms;
    noise.ramp_ms = lab.masker_ramp_ms;
    noise.adapt_speech = lab.adapt == taskfiles::LabSettings::Adapt::speech;
    noise.active_level = lab.level_reference == taskfiles::LabSettings::LevelReference::active;
    noise.trigger_channel = lab.trigger_channel;
    noise.trigger_ms = lab.trigger_ms;
    noise.calibration = std::move(calibration);
    return noise;
}

// Two channels at least, so that left and right can be fed apart. The trigger channel's number
// serves as a count: 4 asks for four channels, and 0, no trigger, leaves two.
int channels_needed(const NoiseSettings& noise) { return std::max(2, noise.trigger_channel); }

bool mixes(const task::SoundPlan& plan, const NoiseSettings& noise)
{
    // A masker named without an SNR does not count as noise, the same test as in prepare_sound. A
    // continuous masker makes even a quiet item mix, because prepare_sound then has to give the
    // background's gain.
    return (!plan.masker.empty() && plan.snr_db) || plan.speech_level_db || plan.ear != LabEar::both ||
           noise.trigger_channel > 0 || noise.continuous;
}

const MaskerStore::Masker& MaskerStore::at_rate(const std::string& wavpath, const std::string& file, int rate)
{
    // A file is kept once for each rate it was asked at. The folder is not part of the key, so one
    // store goes with one wavpath.
    const auto key = std::make_pair(file, rate);
    if (const auto found = maskers_.find(key); found != maskers_.end())
        return found->second;
    Masker masker;
    masker.sound = media::at_rate(media::read_sound(wavpath, file, "float32"), rate);
    // Tested before the level is measured, so that an empty file is not reported as a silent one.
    if (masker.sound.frames == 0)
        throw media::PlaybackError("the masker \"" + wavpath + "/" + file + "\" holds no samples");
    masker.level_db = media::level_db(masker.sound);
    // A gain worked out from an infinite level would be infinite too. Both errors leave before the
    // masker is stored, so the next call reads the file again.
    if (!std::isfinite(masker.level_db))
        throw media::PlaybackError("the masker \"" + wavpath + "/" + file + "\" is silent: it has no level to set");
    return maskers_.emplace(key, std::move(masker)).first->second;
}

PreparedSound prepare_sound(media::Sound word, const task::SoundPlan& plan, const NoiseSettings& noise,
                            const std::string& wavpath, MaskerStore& maskers, const media::SoundOutput& output,
                            std::uint64_t seed)
{
    // What is passed in is a request; everything below uses the rate and channel count that
    // stream_for returned.
    const media::StreamFormat stream =
        output.stream_for(media::StreamFormat{std::max(word.channels, channels_needed(noise)), word.rate,
                                              word.format});
    // Must come before the level is measured and frames are counted, since both refer to the sound
    // as it will be played.
    word = media::at_rate(std::move(word), stream.rate);
    const bool in_noise = !plan.masker.empty() && plan.snr_db;
    // In quiet no masker ear is passed, so only the word's ear is asked for.
    const task::CalibrationReference ref = reference(noise, plan.ear, in_noise ? std::optional(plan.masker_ear) : std::nullopt);

    const MaskerStore::Masker* masker = in_noise ? &maskers.at_rate(wavpath, plan.masker, stream.rate) : nullptr;
    const double word_level =
        media::level_db(word, noise.active_level ? media::LevelMeasure::active_speech : media::LevelMeasure::file_rms);
    media::LevelTargets targets;
    if (in_noise)
        targets.snr_db = plan.snr_db;
    targets.adapt_speech = noise.adapt_speech;
    // Targets are relative to full scale: with a full scale of 100 dB SPL, a wanted 65 becomes
    // -35. The same figure is added back when the levels are recorded below.
    if (plan.speech_level_db)
        targets.speech_db = *plan.speech_level_db - ref.full_scale_db_spl;
    if (plan.masker_level_db)
        targets.masker_db = *plan.masker_level_db - ref.full_scale_db_spl;
    // The word's own level matters only where its gain depends on it, at a set speech level or
    // when speech adapts to reach the SNR. Elsewhere a silent word is let through.
    const bool word_moves = plan.speech_level_db || (in_noise && noise.adapt_speech);
    if (!std::isfinite(word_level) && word_moves)
        throw media::PlaybackError("\"" + word.path + "\" is silent: it has no level to set");
    // The 0 for a silent word or an absent masker keeps the arithmetic finite; neither level is
    // recorded further down.
    const media::Gains gains = media::gains_for(targets, std::isfinite(word_level) ? word_level : 0,
                                                masker ? masker->level_db : 0);

    media::MixPlan mix_plan;
    mix_plan.channels = stream.channels;
    mix_plan.word_gain_db = gains.word_gain_db;
    mix_plan.ear = media_ear(plan.ear);
    mix_plan.left_db = ref.left_db;
    mix_plan.right_db = ref.right_db;
    mix_plan.trigger_channel = noise.trigger_channel;
    mix_plan.trigger_frames = frames_of(noise.trigger_ms, stream.rate);
    PreparedSound prepared;
    task::SoundMix& mix = prepared.mix;
    // A continuous masker stays out of the mix, but its gain from above is still used for the
    // background.
    if (masker && !noise.continuous) {
        mix_plan.masker = &masker->sound;
        mix_plan.masker_gain_db = gains.masker_gain_db;
        mix_plan.masker_ear = media_ear(plan.masker_ear);
        mix_plan.lead_frames = frames_of(noise.lead_ms, stream.rate);
        mix_plan.lag_frames = frames_of(noise.lag_ms, stream.rate);
        mix_plan.ramp_frames = frames_of(noise.ramp_ms, stream.rate);
        // Seeded for each call, so one seed gives the same draw again for a masker of the same
        // length.
        std::mt19937_64 random(seed);
        mix_plan.masker_start = media::random_start(masker->sound.frames, random);
        mix.masker_start_s = static_cast<double>(mix_plan.masker_start) / stream.rate;
    }
    media::Mixed mixed = media::mix(word, mix_plan);
    // One clipped sample is enough to refuse the presentation; the caller gets no sound at all.
    if (mixed.clipped_samples > 0)
        throw clip_error(word.path, plan.masker, plan, mixed.peak);

    // Under a continuous masker a quiet item turns the background down to -300 dB, a factor of
    // 1e-15, instead of leaving it unset.
    if (noise.continuous)
        prepared.background_gain_db = masker ? gains.masker_gain_db : silent_db;

    prepared.word_offset = mixed.word_offset;
    prepared.word_frames = word.frames;
    prepared.rate = stream.rate;
    prepared.sound = std::move(mixed.sound);
    // The mix is a new sound, so the word's path and conversion notes are carried over by hand.
    prepared.sound.path = word.path;
    prepared.sound.resampled = word.resampled;
    prepared.sound.clipped_in_conversion = word.clipped_in_conversion;
    mix.level_unit = unit(ref.calibrated);
    // A silent word leaves the speech level empty rather than recording minus infinity.
    if (std::isfinite(word_level))
        mix.speech_level_db = gains.speech_level_db + ref.full_scale_db_spl;
    if (masker) {
        mix.snr_db = plan.snr_db;
        mix.masker_level_db = gains.masker_level_db + ref.full_scale_db_spl;
        mix.masker = plan.masker;
    }
    mix.ear = task::ear_name(plan.ear);
    mix.clipped_samples = mixed.clipped_samples;
    if (noise.calibration)
        mix.calibration = noise.calibration->summary();
    return prepared;
}

// Sends the masker through the mixer in the word's place to route it to its ear with the
// calibration's corrections. No gain is set here: the level differs by item and comes from
// prepare_sound's background_gain_db.
media::Sound background_loop(const task::SoundPlan& plan, const NoiseSettings& noise, const std::string& wavpath,
                             const media::StreamFormat& stream)
{
    const std::string format = stream.format == media::SampleFormat::int16 ? "int16" : "float32";
    const media::Sound masker = media::at_rate(media::read_sound(wavpath, plan.masker, format), stream.rate);
    const task::CalibrationReference ref = reference(noise, plan.ear, plan.masker_ear);
    media::MixPlan loop;
    loop.channels = stream.channels;
    loop.ear = media_ear(plan.masker_ear);
    loop.left_db = ref.left_db;
    loop.right_db = ref.right_db;
    media::Sound routed = media::mix(masker, loop).sound;
    routed.path = masker.path;
    return routed;
}

task::SoundMix plain_mix(const media::Sound& word, const NoiseSettings& noise)
{
    task::SoundMix mix;
    // Played as it is, on both ears: the left earphone's measurement names
    // its level, where there is one.
    const taskfiles::Calibration* cal = noise.calibration ? &*noise.calibration : nullptr;
    // The right ear's measurement serves where the left has none; with neither, the level stays in
    // dBFS.
    const taskfiles::EarCalibration* ear = cal ? (cal->left ? &*cal->left : cal->right ? &*cal->right : nullptr)
                                               : nullptr;
    const bool calibrated = ear != nullptr;
    const double level = media::level_db(
        word, noise.active_level ? media::LevelMeasure::active_speech : media::LevelMeasure::file_rms);
    mix.level_unit = unit(calibrated);
    // With no gain applied, the measured level is the level played: -25 dB with a full scale of
    // 100 dB SPL is recorded as 75.
    if (std::isfinite(level))
        mix.speech_level_db = level + (calibrated ? ear->full_scale_db_spl() : 0.0);
    mix.ear = "both";
    if (calibrated)
        mix.calibration = noise.calibration->summary();
    return mix;
}

}  // namespace tovrin::present
