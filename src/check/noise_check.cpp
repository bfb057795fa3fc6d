/*
 * Predicts, for a list of words, which ones would fail or clip when a session mixes them with
 * their masker, gains, ears and trigger. check_noise works in two passes: a serial one settles
 * each item's plan and reads each masker file once, then a parallel one mixes the items and reads
 * what the first pass left without changing it. The parallel pass shares a MaskerCache, whose
 * mutex guards the resampled maskers and their extremes. For each mix, worst_mix picks the masker
 * start point with the highest peak from those extremes and mixes once there, so no search over
 * start points is needed. Findings from the threads are kept per item and joined in list order.
 */
#include "noise_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "parallel.hpp"
#include "track_check.hpp"
#include "support/text.hpp"
#include "task/taskstate.hpp"

namespace tovrin::check {
namespace {

using LabEar = taskfiles::LabSettings::Ear;

// Decibels to an amplitude factor: 20 dB gives 10, 0 dB gives 1, -20 dB gives 0.1.
double gain(double db)
{
    return std::pow(10.0, db / 20);
}

// The sound in float32, samples unchanged (an int16 sample is exact in a float).
media::Sound as_float(const media::Sound& sound)
{
    if (sound.format == media::SampleFormat::float32)
        return sound;
    media::Sound copy = sound;
    copy.format = media::SampleFormat::float32;
    copy.float32_samples.reserve(sound.int16_samples.size());
    // Dividing by 32768, a power of two, loses no bits: -32768 becomes -1.0 and 32767 lands just
    // below 1.0.
    for (const std::int16_t sample : sound.int16_samples)
        copy.float32_samples.push_back(static_cast<float>(sample) / 32768.0f);
    // The samples must sit in the vector that matches `format`, so the old ones are dropped.
    copy.int16_samples.clear();
    return copy;
}

// Each channel's factor on top of the routing: the sound's gain and, on
// the ears, their own.
double channel_gain(std::size_t channel, double gain_db, const media::MixPlan& plan)
{
    // Decibels are added before the conversion: -14 dB of gain and -6 dB on the left ear make -20
    // dB, a factor of 0.1. Channels from the third on take the sound's gain alone.
    return gain(gain_db + (channel == 0 ? plan.left_db : channel == 1 ? plan.right_db : 0.0));
}

// A plus sign is put before zero and positive values, so that a peak over full scale and its
// negative headroom can be told apart in the message.
std::string db_text(double db)
{
    return (db >= 0 ? "+" : "") + fixed(db, 2) + " dB";
}

// Whatever is neither left nor right maps to both ears.
media::Ear media_ear(LabEar ear)
{
    return ear == LabEar::left ? media::Ear::left : ear == LabEar::right ? media::Ear::right : media::Ear::both;
}

// Rounds to the nearest frame, halves away from zero: 5 ms at 44100 Hz is 220.5 and gives 221. The
// product is taken in double, so a long time at a high rate cannot overflow an int.
std::int64_t frames_of(int ms, int rate)
{
    return static_cast<std::int64_t>(std::llround(static_cast<double>(ms) * rate / 1000.0));
}

// One masker file as read, at its own rate. A non-empty `error` marks it as unusable, and the
// items that name it are then not mixed. `level_db` serves to detect silence; the gains use the
// level measured after resampling, in MaskerCache::AtRate.
struct Masker {
    media::Sound sound;
    double level_db = 0;
    std::string error;
};

// The maskers at the rates the words play at, and their extremes as each
// item routes them: found once and shared by the items' threads.
class MaskerCache {
public:
    // A masker at one rate. Its extremes are keyed by channel count and ear, since both decide
    // which samples land on which channel. They are taken before any gain, so items at different
    // SNRs can share them.
    struct AtRate {
        media::Sound sound;
        double level_db = 0;
        std::map<std::pair<int, media::Ear>, std::vector<Extremes>> extremes;
    };

    // The masker at `rate` with its extremes on `channels` routed to `ear`.
    std::pair<const AtRate*, const std::vector<Extremes>*> get(const std::string& name, const Masker& masker, int rate,
                                                               int channels, media::Ear ear)
    {
        // Held through the resampling and the scan as well, so a second thread that wants the same
        // masker waits and then finds it instead of doing the work again.
        const std::lock_guard lock(mutex_);
        auto found = at_rate_.find({name, rate});
        if (found == at_rate_.end()) {
            AtRate converted;
            converted.sound = masker.sound.rate == rate ? masker.sound : media::at_rate(masker.sound, rate);
            // Measured on the resampled sound, since that is what gets mixed and what the gains
            // must fit.
            converted.level_db = media::level_db(converted.sound);
            found = at_rate_.emplace(std::pair{name, rate}, std::move(converted)).first;
        }
        AtRate& entry = found->second;
        auto extremes = entry.extremes.find({channels, ear});
        if (extremes == entry.extremes.end())
            extremes = entry.extremes.emplace(std::pair{channels, ear}, routed_extremes(entry.sound, channels, ear))
                           .first;
        // The pointers are used after the lock is released. That holds because a std::map does not
        // move its entries on insertion, and an entry's sound and finished extremes are neither
        // changed nor erased. They last as long as the cache does.
        return {&entry, &extremes->second};
    }

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, int>, AtRate> at_rate_;
};

// A column the item lacks reads as an empty string, so messages can be built without checking
// first.
std::string cell_text(const taskfiles::Item& item, std::string_view column)
{
    const auto found = item.find(column);
    return found == item.end() ? std::string() : found->second.raw;
}

}  // namespace

// Sends the sound through media::mix itself, with nothing set but channels and ear, so the routing
// is the one the final mix applies. The result has one entry per channel; for a sound without
// frames they stay at zero.
std::vector<Extremes> routed_extremes(const media::Sound& sound, int channels, media::Ear ear)
{
    media::MixPlan routing;
    routing.channels = channels;
    routing.ear = ear;
    const media::Sound routed = media::mix(as_float(sound), routing).sound;
    std::vector<Extremes> extremes(static_cast<std::size_t>(channels));
    const auto width = static_cast<std::size_t>(channels);
    for (std::int64_t frame = 0; frame < routed.frames; ++frame)
        for (std::size_t channel = 0; channel < width; ++channel) {
            // Samples are interleaved: with two channels, frame 10 of the second channel is at
            // index 10 * 2 + 1 = 21.
            const float value = routed.float32_samples[static_cast<std::size_t>(frame) * width + channel];
            Extremes& e = extremes[channel];
            // The first frame sets both extremes; starting from zero instead would give a wrong
            // maximum on a channel whose values are all negative. Ties keep the earliest frame.
            if (frame == 0 || value > e.high) {
                e.high = value;
                e.high_at = frame;
            }
            if (frame == 0 || value < e.low) {
                e.low = value;
                e.low_at = frame;
            }
        }
    return extremes;
}

// For callers without stored extremes: it scans the masker on each call. Without a masker it
// passes an empty list, which sends the other overload to its plain mix.
WorstMix worst_mix(const media::Sound& word, media::MixPlan plan)
{
    if (!plan.masker)
        return worst_mix(word, plan, {});
    return worst_mix(word, plan, routed_extremes(*plan.masker, plan.channels, plan.masker_ear));
}

// Both gains are positive factors, so a channel's highest sum pairs the two highs and its lowest
// pairs the two lows. Comparing those few candidates costs one pass over the word, where trying
// each start point would cost a whole mix apiece. `masker_extremes` must come from the same
// masker, channel count and ear as `plan`.
WorstMix worst_mix(const media::Sound& word, media::MixPlan plan, const std::vector<Extremes>& masker_extremes)
{
    WorstMix worst;
    // With nothing to align, the plan is mixed as given. The size test also keeps the loop below
    // from indexing past the masker's extremes.
    if (!plan.masker || word.frames == 0 || plan.masker->frames == 0 ||
        masker_extremes.size() != static_cast<std::size_t>(plan.channels)) {
        worst.mixed = media::mix(word, plan);
        return worst;
    }
    const media::Sound& masker = *plan.masker;
    const auto word_extremes = routed_extremes(word, plan.channels, plan.ear);
    // Masker frame k lies at out frame t where it starts at k - t: every
    // word frame meets every masker frame at some start point. Where the
    // masker plays alone at its full gain (the lead and the lag past their
    // ramps), its own extremes count too.
    const std::int64_t lead = plan.lead_frames;
    // An output frame where the masker is at full gain without the word: the first after the
    // opening ramp, or else the first after the word. With a lead of 4800 frames and a ramp of 960
    // it is frame 960. One such frame is enough, as the start point can bring any masker frame to
    // it.
    std::optional<std::int64_t> alone;
    if (lead > plan.ramp_frames)
        alone = plan.ramp_frames;
    else if (plan.lag_frames > plan.ramp_frames)
        alone = lead + word.frames;
    // Below any real peak: of a channel's high sum and negated low sum at least one is zero or
    // more, so a candidate is taken even when everything is silent.
    double largest = -1;
    std::int64_t masker_frame = 0;
    std::int64_t out_frame = 0;
    for (std::size_t channel = 0; channel < word_extremes.size(); ++channel) {
        // `trigger_channel` counts from 1 and `channel` from 0. The trigger's channel is left out
        // of the search, and a value of 0 matches no channel.
        if (static_cast<int>(channel) + 1 == plan.trigger_channel)
            continue;
        const double a = channel_gain(channel, plan.word_gain_db, plan);
        const double b = channel_gain(channel, plan.masker_gain_db, plan);
        const Extremes& w = word_extremes[channel];
        const Extremes& m = masker_extremes[channel];
        const auto consider = [&](double value, std::int64_t t, std::int64_t k) {
            if (value > largest) {
                largest = value;
                out_frame = t;
                masker_frame = k;
            }
        };
        // With a = 0.5, b = 1, word extremes 0.8 and -0.9 and masker extremes 0.7 and -0.8, the
        // highs give 0.4 + 0.7 = 1.1 and the lows 0.45 + 0.8 = 1.25, so the negative side decides.
        // The word's frames are shifted by the lead to count from the start of the output.
        consider(a * w.high + b * m.high, lead + w.high_at, m.high_at);
        consider(-(a * w.low + b * m.low), lead + w.low_at, m.low_at);
        if (alone) {
            consider(b * m.high, *alone, m.high_at);
            consider(-b * m.low, *alone, m.low_at);
        }
    }
    const std::int64_t frames = masker.frames;
    // The remainder of a negative number is negative in C++, hence the added `frames`. To put
    // masker frame 100 under output frame 250 with 1000 masker frames: -150 becomes 850, and 850 +
    // 250 wraps round to 100.
    worst.masker_start = ((masker_frame - out_frame) % frames + frames) % frames;
    plan.masker_start = worst.masker_start;
    // The figures handed back come from a real mix at that start point, not from the sums above.
    worst.mixed = media::mix(word, plan);
    return worst;
}

// Problems become findings instead of exceptions, and one item's failure does not stop the others.
// The order is settings first, then what the serial pass finds, then the mixes in list order.
std::vector<Finding> check_noise(const LoadedList& list, const taskfiles::LabSettings& lab,
                                 const std::optional<taskfiles::Calibration>& calibration,
                                 const NoiseCheckSettings& settings)
{
    std::vector<Finding> findings;
    const auto item_finding = [&](std::size_t index, const std::string& text) {
        return Finding{index + 1, list.file, index < list.lines.size() ? list.lines[index] : 0, Severity::error,
                       text};
    };
    const bool continuous = lab.masker_mode == taskfiles::LabSettings::MaskerMode::continuous;
    const std::string ini = "tovrin.ini";

    // The trigger's channel and the ears, against what the device offers.
    const int channels = std::max(2, lab.trigger_channel);
    // 0 asks for no trigger. The device comparison is skipped when its channel count is unknown.
    // Either error leaves the rest of the check running, so clipping is still reported.
    if (lab.trigger_channel != 0 && lab.trigger_channel < 3)
        findings.push_back({0, ini, 0, Severity::error,
                            "`trigger_channel` is " + std::to_string(lab.trigger_channel) +
                                ", an ear's channel: a trigger takes a channel from 3 on"});
    else if (lab.trigger_channel > 0 && settings.device_channels && *settings.device_channels < lab.trigger_channel)
        findings.push_back({0, ini, 0, Severity::error,
                            "`trigger_channel` is " + std::to_string(lab.trigger_channel) + ", but " +
                                settings.device + " has " + std::to_string(*settings.device_channels) +
                                " output channel" + (*settings.device_channels == 1 ? "" : "s") +
                                ": the trigger cannot be played; choose a device with that channel"});

    // Each item's plan, serially; the maskers each read once.
    std::vector<std::optional<task::SoundPlan>> plans(list.items.size());
    // An item on a track is mixed at both of the track's limits, whatever
    // SNR its cells or the settings give it: the track sets it.
    std::vector<bool> on_track(list.items.size(), false);
    // A copy of the settings for items on a track, with the track's upper limit as the SNR, so
    // their plan does not hang on the SNR in the general settings.
    taskfiles::LabSettings tracked = lab;
    tracked.snr_db = lab.track_rule.max_db;
    // True if a masker can come from the settings or from a column of the list.
    const bool masker_somewhere =
        !lab.masker.empty() || std::find(list.header.begin(), list.header.end(), "masker") != list.header.end();
    std::map<std::string, std::shared_ptr<Masker>> maskers;
    std::size_t one_ear_items = 0;
    std::optional<std::size_t> first_one_ear;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        task::SoundPlan plan;
        const auto track = track_of(list, lab, i);
        // No track and an empty track name count the same.
        on_track[i] = track && !track->empty();
        try {
            plan = task::sound_plan(on_track[i] ? tracked : lab, list.items[i]);
        } catch (const std::exception& error) {
            // The item's plan stays unset, which makes the parallel pass skip it.
            findings.push_back(item_finding(i, std::string(error.what()) + "; its presentation would fail"));
            continue;
        }
        if (on_track[i] && plan.masker.empty()) {
            // Without a masker anywhere, check_track says so once.
            if (masker_somewhere)
                findings.push_back(item_finding(i, "item " + cell_text(list.items[i], "itemno") +
                                                       " is on a track but has no masker (its `masker` cell is "
                                                       "empty, or its `snr_db` is quiet): the track cannot set "
                                                       "its SNR"));
            continue;
        }
        // Replaces an SNR from the item's own cells. What matters here is that one is set, so the
        // item counts as in noise; the parallel pass puts both track limits in its place.
        if (on_track[i])
            plan.snr_db = lab.track_rule.max_db;
        // Noise needs both a masker and an SNR; with one of them missing the word is treated as
        // played in quiet.
        const bool in_noise = !plan.masker.empty() && plan.snr_db;
        // A word in quiet, with no level to set, on both ears and without a trigger needs no mix,
        // so it gets no plan.
        if (!in_noise && !plan.speech_level_db && plan.ear == LabEar::both && lab.trigger_channel == 0)
            continue;
        // The masker's ear counts only if the masker is played. The items are counted here and
        // reported in one finding after the loop.
        if (plan.ear != LabEar::both || (in_noise && plan.masker_ear != LabEar::both)) {
            ++one_ear_items;
            if (!first_one_ear)
                first_one_ear = i;
        }
        // Failed maskers are stored too, so a bad file is read once and reported once, under the
        // first item that needs it.
        if (in_noise && !maskers.contains(plan.masker)) {
            auto masker = std::make_shared<Masker>();
            try {
                masker->sound = media::read_sound(settings.wavpath, plan.masker, "float32");
                // The empty sound is ruled out before its level is measured. A level that is not
                // finite is refused because no gain could bring it to an SNR.
                if (masker->sound.frames == 0)
                    masker->error = "holds no samples";
                else if (masker->level_db = media::level_db(masker->sound); !std::isfinite(masker->level_db))
                    masker->error = "is silent: it has no level to set";
            } catch (const std::exception& error) {
                masker->error = error.what();
            }
            if (!masker->error.empty())
                findings.push_back({i + 1, settings.wavpath + "/" + plan.masker, 0, Severity::error,
                                    "the masker of item " + cell_text(list.items[i], "itemno") + " " +
                                        masker->error + "; every item in noise with it would fail"});
            maskers.emplace(plan.masker, std::move(masker));
        }
        // Moved last, since the code above still reads the plan.
        plans[i] = std::move(plan);
    }
    // With three such items the text names the first and adds "(and 2 more)".
    if (first_one_ear && settings.device_channels && *settings.device_channels < 2)
        findings.push_back(item_finding(
            *first_one_ear, "item " + cell_text(list.items[*first_one_ear], "itemno") +
                                (one_ear_items > 1 ? " (and " + std::to_string(one_ear_items - 1) + " more)" : "") +
                                " plays on one ear, but " + settings.device +
                                " has a single output channel: it cannot keep the ears apart"));

    // Each item's mix at its masker's worst start point, in parallel.
    MaskerCache cache;
    // Each thread writes to its own item's slot, so no lock is needed and the order does not
    // depend on timing.
    std::vector<std::vector<Finding>> per_item(list.items.size());
    parallel_for(list.items.size(), [&](std::size_t i) {
        if (!plans[i])
            return;
        const task::SoundPlan& plan = *plans[i];
        const std::string label = "item " + cell_text(list.items[i], "itemno");
        const auto report = [&](const std::string& text) { per_item[i].push_back(item_finding(i, label + ": " + text)); };
        const bool in_noise = !plan.masker.empty() && plan.snr_db;
        // The map is complete before the threads start and is just read here, so the lookup needs
        // no lock.
        const Masker* masker = in_noise ? maskers.at(plan.masker).get() : nullptr;
        // Already reported in the serial pass.
        if (masker && !masker->error.empty())
            return;
        // The masker's ear is passed only in noise, so a word in quiet does not ask for a
        // measurement its masker would have needed.
        const task::CalibrationReference ref = task::calibration_reference(calibration, plan.ear, in_noise ? std::optional(plan.masker_ear) : std::nullopt);
        if (!ref.missing.empty()) {
            report(std::string(taskfiles::calibration_file) + " has no measurement for the " + ref.missing +
                   " ear, which it plays on: its presentation would fail; run tovrin --calibrate --ear " + ref.missing);
            return;
        }
        const std::string wavfile = cell_text(list.items[i], "wavfile");
        media::Sound word;
        try {
            word = media::read_sound(settings.wavpath, wavfile, settings.dtypeq);
        } catch (const std::exception&) {
            return;   // the media check's finding
        }
        try {
            // Word and masker are both brought to this one rate, so frame counts, ramps and the
            // start point share a unit. With a stream at 48000 Hz, a word stored at 44100 Hz is
            // resampled before it is measured.
            const int rate = settings.stream_rate > 0 ? settings.stream_rate : word.rate;
            word = media::at_rate(std::move(word), rate);
            // At least two channels, more if the trigger or the word itself needs them. The
            // masker's extremes are asked for with the same count, as worst_mix requires.
            const int mix_channels = std::max(channels, word.channels);
            const MaskerCache::AtRate* masker_at_rate = nullptr;
            const std::vector<Extremes>* masker_extremes = nullptr;
            if (masker)
                std::tie(masker_at_rate, masker_extremes) =
                    cache.get(plan.masker, *masker, rate, mix_channels, media_ear(plan.masker_ear));
            // The track's limits, each a mix of its own; else the item's one SNR.
            std::vector<std::pair<std::optional<double>, std::string>> snrs{{plan.snr_db, ""}};
            // Both limits are mixed, because either end can be the louder one, depending on
            // whether the speech or the masker is moved to reach the SNR.
            if (on_track[i])
                snrs = {{lab.track_rule.min_db, "track_min_db"}, {lab.track_rule.max_db, "track_max_db"}};
            for (const auto& [snr_db, limit] : snrs) {
                const double word_level = media::level_db(
                    word, lab.level_reference == taskfiles::LabSettings::LevelReference::active
                              ? media::LevelMeasure::active_speech
                              : media::LevelMeasure::file_rms);
                media::LevelTargets targets;
                if (in_noise)
                    targets.snr_db = snr_db;
                targets.adapt_speech = lab.adapt == taskfiles::LabSettings::Adapt::speech;
                // Turns dB SPL into dB relative to full scale: if full scale is 100 dB SPL, a
                // target of 65 becomes -35. The masker's target is converted the same way.
                if (plan.speech_level_db)
                    targets.speech_db = *plan.speech_level_db - ref.full_scale_db_spl;
                if (plan.masker_level_db)
                    targets.masker_db = *plan.masker_level_db - ref.full_scale_db_spl;
                // In quiet the masker level passed is 0, and no SNR target is set to go with it.
                const media::Gains gains =
                    media::gains_for(targets, word_level, masker_at_rate ? masker_at_rate->level_db : 0);

                media::MixPlan mix_plan;
                mix_plan.channels = mix_channels;
                mix_plan.word_gain_db = gains.word_gain_db;
                mix_plan.ear = media_ear(plan.ear);
                mix_plan.left_db = ref.left_db;
                mix_plan.right_db = ref.right_db;
                // A channel below 3 was reported above and is left out here, so the item is still
                // mixed and checked without its trigger.
                if (lab.trigger_channel >= 3) {
                    mix_plan.trigger_channel = lab.trigger_channel;
                    mix_plan.trigger_frames = frames_of(lab.trigger_ms, rate);
                }
                if (masker) {
                    // Points into the cache's entry, which outlives this mix.
                    mix_plan.masker = &masker_at_rate->sound;
                    mix_plan.masker_gain_db = gains.masker_gain_db;
                    mix_plan.masker_ear = media_ear(plan.masker_ear);
                    // A continuous masker is under the word at any of its points too.
                    if (!continuous) {
                        // Taken at the playback rate: a lead of 200 ms at 48000 Hz is 9600 frames.
                        mix_plan.lead_frames = frames_of(lab.masker_lead_ms, rate);
                        mix_plan.lag_frames = frames_of(lab.masker_lag_ms, rate);
                        mix_plan.ramp_frames = frames_of(lab.masker_ramp_ms, rate);
                    }
                }
                // Uses the cached extremes, so a masker shared by many items is not scanned again
                // for each.
                const WorstMix worst =
                    masker_extremes ? worst_mix(word, mix_plan, *masker_extremes) : worst_mix(word, mix_plan);
                // Goes on to the next SNR, as the other track limit may still clip.
                if (worst.mixed.clipped_samples == 0)
                    continue;
                // A peak of 1.25 gives about +1.94 dB, shown as a headroom of -1.94 dB and as the
                // amount to lower the levels by.
                const double peak_db = 20 * std::log10(worst.mixed.peak);
                std::string what = "\"" + wavfile + "\"";
                // `snr_db` holds a value whenever `masker` is set, as both follow from `in_noise`.
                if (masker)
                    what += " with \"" + plan.masker + "\" at an SNR of " + fixed(*snr_db, 1) + " dB" +
                            (limit.empty() ? std::string() : " (" + limit + ", the track's limit)");
                // Adding the reference back undoes the conversion made for the targets, so the
                // level reads in the unit the settings use.
                what += " at " + fixed(gains.speech_level_db + ref.full_scale_db_spl, 1) +
                        (calibration ? " dB SPL" : " dBFS");
                // The start point is given in seconds of the masker file: frame 24000 at 48000 Hz
                // reads 0.500. The closing advice names the setting that caused this mix, which is
                // the track limit if there is one.
                report(what + " would clip: its peak" +
                       (masker ? " where the masker starts at " +
                                     fixed(static_cast<double>(worst.masker_start) / rate, 3) + " s of its file (the worst)"
                               : std::string()) +
                       " is " + db_text(peak_db) + " re full scale, a headroom of " + db_text(-peak_db) +
                       ": its presentation would fail rather than play distorted; lower speech_level_db or "
                       "masker_level_db by " + fixed(peak_db, 2) + " dB or more" +
                       (masker ? (limit.empty() ? ", or raise the SNR"
                                                : limit == "track_min_db" ? ", or raise track_min_db"
                                                                          : ", or lower track_max_db")
                               : ""));
            }
        } catch (const std::exception& error) {
            // A failure at the first track limit also ends the item, so the second is not tried.
            report("\"" + wavfile + "\": " + error.what() + "; its presentation would fail");
        }
    });
    // Runs once the parallel loop is over, which is why the shared list can be extended without a
    // lock.
    for (auto& item : per_item)
        for (Finding& finding : item)
            findings.push_back(std::move(finding));
    return findings;
}

}  // namespace tovrin::check
