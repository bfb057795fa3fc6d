#include "media_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <map>
#include <optional>
#include <utility>

#include "parallel.hpp"
#include "media/outputdevice.hpp"
#include "media/picture.hpp"
#include "media/sound.hpp"
#include "support/utf8_path.hpp"

namespace tovrin::check {
namespace {

// Below about -60 dBFS a sample counts as silence, as sox's trimming does.
constexpr int silence_threshold = 32;
// Speech synthesis and many recordings begin with 40-60 ms of silence, which
// is part of the sound as made; a start cut this late is the usual fault,
// and 100 ms or more of it is typical of a recording started by hand.
constexpr std::int64_t longest_silent_start_ms = 75;
constexpr double longest_sound = 10.0;
// Full-scale samples in a row, within one channel, that make a clipped run; a single peak that
// just touches the limit is let pass.
constexpr int clip_run = 3;
// As a share of the smaller ratio, so 0.10 means ten percent.
constexpr double largest_aspect_difference = 0.10;

std::string fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string milliseconds(double seconds)
{
    return std::to_string(std::lround(seconds * 1000.0)) + " ms";
}

// The errors name the file; the finding does already, so the name goes.
std::string without_path(std::string reason, const std::string& path)
{
    // Tries the three ways a message may quote the path and removes the first that occurs: for the
    // path x.png, `"x.png": bad` becomes `bad`. A message with none of them is returned whole.
    for (const std::string& quoted : {"picture \"" + path + "\" ", " for \"" + path + "\"", "\"" + path + "\": "}) {
        if (const auto at = reason.find(quoted); at != std::string::npos) {
            reason.erase(at, quoted.size());
            break;
        }
    }
    return reason;
}

// Expects interleaved samples, at least one channel, and facts.rate already set to something above
// zero, as both are divided by.
template <typename Sample>
void find_silence_and_clipping(const std::vector<Sample>& samples, int channels, SoundFacts& facts)
{
    const auto frames = static_cast<std::int64_t>(samples.size()) / channels;
    // Taken as silent throughout until a louder sample turns up. A sound without frames therefore
    // counts as silent too.
    facts.leading_silent_frames = frames;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(samples.size()); ++i) {
        if (std::abs(static_cast<int>(samples[static_cast<std::size_t>(i)])) > silence_threshold) {
            // Turns a sample index into a frame index: in stereo, sample 7 belongs to frame 3.
            facts.leading_silent_frames = i / channels;
            break;
        }
    }
    facts.silent = facts.leading_silent_frames == frames;
    // Each channel is followed on its own, since neighbours in the vector belong to different
    // channels. A stretch clipped in both channels of a stereo sound counts as two runs.
    for (int c = 0; c < channels; ++c) {
        int run = 0;
        for (std::int64_t f = 0; f < frames; ++f) {
            const int s = samples[static_cast<std::size_t>(f * channels + c)];
            run = (s >= 32767 || s <= -32767) ? run + 1 : 0;
            // Tested for equality so that a long run counts once, when it reaches the limit. With
            // frames 100 to 109 at full scale, it is counted at frame 102, and f - clip_run + 1
            // leads back to its start at 100.
            if (run == clip_run) {
                const double at = static_cast<double>(f - clip_run + 1) / facts.rate;
                // A later channel may clip earlier in time than the one before it, so the smallest
                // time is kept.
                if (facts.clipped_runs == 0 || at < facts.first_clip_seconds)
                    facts.first_clip_seconds = at;
                ++facts.clipped_runs;
            }
        }
    }
}

// What an EXIF orientation (2 to 8) asks a viewer to do with the stored picture.
const char* orientation_text(int orientation)
{
    switch (orientation) {
    case 2: return "mirrored";
    case 3: return "turned 180°";
    case 4: return "flipped upside down";
    case 5: return "mirrored and turned 90° anticlockwise";
    case 6: return "turned 90° clockwise";
    case 7: return "mirrored and turned 90° clockwise";
    case 8: return "turned 90° anticlockwise";
    // Catches values outside 2 to 8; report_picture does not ask about 1, the upright case.
    default: return "transformed";
    }
}

std::string shape(int rate, int channels)
{
    return std::to_string(rate) + " Hz, " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// What its header says, or why it has none.
PictureFacts picture_header(const std::string& picdir, const std::string& name)
{
    PictureFacts facts;
    try {
        const media::PictureInfo info = media::probe_picture(picdir + name);
        facts.stored = info.size;
        facts.orientation = info.orientation;
        facts.format = info.format;
    } catch (const std::exception& error) {
        facts.error = error.what();
    }
    return facts;
}

// Decoded by the session's own path, a JPEG shrunk on the way to the least
// size not below the one shown, so that a camera photo costs no more than in
// the session; every byte of its data is still read and judged. Not scaled,
// which costs more than the decoding and fails only where memory runs out.
void decode_probed(const std::string& picdir, const std::string& name, QSize shown, PictureFacts& facts)
{
    if (!facts.error.empty())
        return;
    try {
        media::decode_picture(picdir, name, shown);
    } catch (const std::exception& error) {
        facts.error = error.what();
    }
}

std::uint64_t file_size(const std::string& path)
{
    std::error_code failed;
    const std::uintmax_t size = std::filesystem::file_size(utf8_path(path), failed);
    return failed ? 0 : static_cast<std::uint64_t>(size);
}

// About what decoding holds at its peak: the file, read whole, and the
// picture in 4 bytes a pixel (a progressive JPEG's coefficients take about
// as much, however small it is decoded to).
std::uint64_t picture_cost(const std::string& path, const PictureFacts& facts)
{
    if (!facts.error.empty())
        return 0;
    const std::uint64_t width = static_cast<std::uint64_t>(facts.stored.width());
    const std::uint64_t height = static_cast<std::uint64_t>(facts.stored.height());
    return file_size(path) + width * height * 4;
}

// A sound's samples, 16-bit: as much as a 16-bit WAV file, twice a FLAC's.
std::uint64_t sound_cost(const std::string& path)
{
    return 2 * file_size(path);
}

// One media file and the items that name it.
struct Use {
    std::string path;                 // as the program builds it
    std::string name;                 // as the item list writes it
    std::size_t group = 0;            // of the first item that names it; 0 for the placeholder
    std::string context;              // which cell names it, for the reader
};

// Merges uses by full path, in the order first met. The first use gives the entry its group and
// the start of its context; later ones add only their line numbers.
std::vector<Use> distinct_files(const LoadedList& list, const std::vector<MediaUse>& uses,
                                const std::string& prefix)
{
    std::vector<Use> files;
    std::map<std::string, std::size_t> index;
    // Uses come in file order, so comparing with the last line stored is enough to keep several
    // cells of one row from repeating it here.
    std::map<std::string, std::vector<std::size_t>> more_lines;
    for (const MediaUse& use : uses) {
        const std::string path = prefix + use.name;
        const auto [found, fresh] = index.try_emplace(path, files.size());
        if (fresh)
            files.push_back({path, use.name, use.item + 1,
                             "`" + use.column + "` on line " + std::to_string(list.lines[use.item])});
        else if (more_lines[path].empty() || more_lines[path].back() != list.lines[use.item])
            more_lines[path].push_back(list.lines[use.item]);
    }
    for (Use& file : files) {
        const auto& lines = more_lines[file.path];
        for (std::size_t i = 0; i < lines.size() && i < 5; ++i)
            file.context += (i == 0 ? "; also on line" + std::string(lines.size() > 1 ? "s " : " ") : ", ") +
                            std::to_string(lines[i]);
        if (lines.size() > 5)
            file.context += " and " + std::to_string(lines.size() - 5) + " more";
    }
    return files;
}

// For a file that does not exist, the nearest name in its folder, as the
// columns get it; empty otherwise.
std::string did_you_mean(const Use& use)
{
    const std::filesystem::path path = utf8_path(use.path);
    std::error_code failed;
    // A file that exists failed for some reason other than its name, so no other name is offered.
    if (std::filesystem::exists(path, failed) || failed)
        return {};
    std::vector<std::string> names;
    // With the error code passed along, a missing or unreadable folder ends the loop instead of
    // throwing.
    for (std::filesystem::directory_iterator entry(path.parent_path().empty() ? "." : path.parent_path(), failed), end;
         !failed && entry != end; entry.increment(failed))
        if (entry->is_regular_file(failed))
            names.push_back(path_utf8(entry->path().filename()));
    // Judged by the stem: every name shares its extension's letters.
    const std::size_t stem = path_utf8(path.stem()).size();
    // `dog1.png` has a stem of 4 and allows one edit, where its full 8 letters would have allowed
    // two.
    const auto near = nearest_name(path_utf8(path.filename()), names, stem >= 5 ? 2 : 1);
    if (!near)
        return {};
    // Only the last part of the name was compared, so its folder is put back: `set1/dg.png` is
    // answered with `set1/dog.png`.
    const std::size_t slash = use.name.find_last_of('/');
    return "; did you mean `" + (slash == std::string::npos ? "" : use.name.substr(0, slash + 1)) + *near + "`?";
}

class MediaChecker {
public:
    // wavpath gets a slash added but picdir does not: it is joined to the name as it is, just as
    // examine_picture does, so it has to end in its own separator.
    MediaChecker(const LoadedList& list, const MediaUses& uses, const MediaCheckSettings& settings)
        : settings_(settings)
        , sounds_(distinct_files(list, uses.sounds, settings.wavpath + "/"))
        , pictures_(distinct_files(list, uses.pictures, settings.picdir))
    {
        // Placed before anything is examined, so the indexes of pictures_ and picture_facts_
        // agree. Group 0 puts its findings with those of the whole task.
        pictures_.insert(pictures_.begin(),
                         {settings.picdir + settings.placeholder, settings.placeholder, 0, "the placeholder"});
    }

    std::vector<Finding> run()
    {
        examine_all();
        for (std::size_t i = 0; i < pictures_.size(); ++i)
            report_picture(pictures_[i], picture_facts_[i]);
        for (std::size_t i = 0; i < sounds_.size(); ++i)
            report_sound(sounds_[i], sound_facts_[i]);
        open_device();
        report_mixed_formats();
        report_device_refusals();
        return std::move(findings_);
    }

private:
    // The line stays 0 because `file` is the media file; the item list's line is in the context.
    void add(const Use& use, Severity severity, const std::string& text)
    {
        findings_.push_back({use.group, use.path, 0, severity, text + " (" + use.context + ")"});
    }

    // The headers first, which tell what each picture takes decoded; then
    // the decoding, as many at once as memory allows: a folder of large
    // pictures decoded on every core at once could take gigabytes.
    void examine_all()
    {
        sound_facts_.resize(sounds_.size());
        picture_facts_.resize(pictures_.size());
        media::load_picture_formats();
        parallel_for(pictures_.size(), [&](std::size_t i) {
            picture_facts_[i] = picture_header(settings_.picdir, pictures_[i].name);
        });
        std::vector<std::uint64_t> costs;
        for (const Use& sound : sounds_)
            costs.push_back(sound_cost(sound.path));
        for (std::size_t i = 0; i < pictures_.size(); ++i)
            costs.push_back(picture_cost(pictures_[i].path, picture_facts_[i]));
        parallel_for_within(costs, decoding_budget(), [&](std::size_t i) {
            if (i < sounds_.size())
                sound_facts_[i] = examine_sound(settings_.wavpath, sounds_[i].name);
            else
                decode_probed(settings_.picdir, pictures_[i - sounds_.size()].name, settings_.picture_size,
                              picture_facts_[i - sounds_.size()]);
        });
    }

    void report_picture(const Use& use, const PictureFacts& facts)
    {
        // Nothing further is judged after an error, as the size may not have been filled in and
        // the ratio divides by it.
        if (!facts.error.empty()) {
            add(use, Severity::error, without_path(facts.error, use.path) + did_you_mean(use));
            return;
        }
        const QSize target = settings_.picture_size;
        const double ratio = static_cast<double>(facts.stored.width()) / facts.stored.height();
        const double wanted = static_cast<double>(target.width()) / target.height();
        // The larger ratio over the smaller treats too wide and too narrow alike: against a square
        // button, both 4:3 and 3:4 come out as 0.33, reported as 33%.
        const double difference = std::max(ratio, wanted) / std::min(ratio, wanted) - 1.0;
        if (difference > largest_aspect_difference && !settings_.keep_picture_shape)
            add(use, Severity::warning,
                "aspect ratio " + fixed(ratio, 2) + " (" + std::to_string(facts.stored.width()) + " × " +
                    std::to_string(facts.stored.height()) + ") differs from the button's " + fixed(wanted, 2) +
                    " (" + std::to_string(target.width()) + " × " + std::to_string(target.height()) + ") by " +
                    std::to_string(std::lround(difference * 100)) + "%: it will be stretched");
        // Pictures that keep their shape are also turned upright.
        if (facts.format == "jpeg" && facts.orientation != 1 && !settings_.keep_picture_shape)
            add(use, Severity::warning,
                std::string("its EXIF orientation asks for it to be ") + orientation_text(facts.orientation) +
                    ", which the program does not do: it will show as stored");
    }

    void report_sound(const Use& use, const SoundFacts& facts)
    {
        if (!facts.error.empty()) {
            add(use, Severity::error, without_path(facts.error, use.path) + did_you_mean(use));
            return;
        }
        const double silent_start = static_cast<double>(facts.leading_silent_frames) / facts.rate;
        if (facts.silent)
            add(use, Severity::warning, "is silent from start to end");
        else if (facts.leading_silent_frames * 1000 > longest_silent_start_ms * facts.rate)
            add(use, Severity::warning,
                milliseconds(silent_start) + " of silence at the start: its onset is delayed by that much");
        if (facts.clipped_runs > 0)
            add(use, Severity::warning,
                "is clipped: " + std::to_string(facts.clipped_runs) + " run" + (facts.clipped_runs == 1 ? "" : "s") +
                    " of samples at full scale, the first at " + fixed(facts.first_clip_seconds, 3) + " s");
        if (facts.seconds > longest_sound)
            add(use, Severity::warning,
                "lasts " + fixed(facts.seconds, 1) +
                    " s: the pictures come only after the whole sound, and the subject waits that long for them");
    }

    // The device the session would play on; where there is none, that is
    // a finding of its own.
    void open_device()
    {
        // A device named for the session is checked even with no sounds to
        // play: the session would not start without it.
        const media::SoundDevice& chosen = settings_.sound_device;
        const bool named = chosen.name || chosen.exclusive;
        if (sounds_.empty() && !named)
            return;
        try {
            device_.emplace(chosen);
        } catch (const std::exception& error) {
            if (named)
                findings_.push_back({0, chosen.option(), 0, Severity::error, error.what()});
            else
                findings_.push_back({0, settings_.wavpath, 0, Severity::warning,
                                     std::string(error.what()) + "; whether the sounds' formats play is not checked"});
        }
    }

    // Sounds that differ from the most common rate and channel count, where
    // each plays on a stream of its own format; where every sound is fitted
    // to one stream at the device's rate, a change costs nothing.
    void report_mixed_formats()
    {
        if (!device_ || !device_->direct())
            return;
        std::map<std::pair<int, int>, std::size_t> count;
        std::optional<std::pair<int, int>> most;
        for (const SoundFacts& facts : sound_facts_)
            if (facts.error.empty()) {
                const std::pair key{facts.rate, facts.channels};
                if (++count[key] > (most ? count[*most] : 0))
                    most = key;
            }
        if (count.size() < 2)
            return;
        for (std::size_t i = 0; i < sounds_.size(); ++i) {
            const SoundFacts& facts = sound_facts_[i];
            if (facts.error.empty() && std::pair{facts.rate, facts.channels} != *most)
                add(sounds_[i], Severity::warning,
                    shape(facts.rate, facts.channels) + ", while " + std::to_string(count[*most]) +
                        " other sounds are " + shape(most->first, most->second) +
                        ": on this device each change of rate or channel count reopens the sound stream, and "
                        "a sound on a stream just opened may start late or be placed by a clock followed too "
                        "briefly (its row then says by how much it may be off)");
        }
    }

    void report_device_refusals()
    {
        if (!device_)
            return;
        const media::SoundDevice& chosen = settings_.sound_device;
        const auto& device = device_;
        const std::string which =
            (chosen.name ? "the output device " + device->device_name()
                         : "the default output device (" + device->device_name() + ")") +
            (device->exclusive() ? " in WASAPI's exclusive mode" : "");
        const media::SampleFormat format = media::sample_format(settings_.dtypeq);
        std::map<std::pair<int, int>, std::optional<std::string>> answers;
        for (std::size_t i = 0; i < sounds_.size(); ++i) {
            const SoundFacts& facts = sound_facts_[i];
            if (!facts.error.empty())
                continue;
            // The device is asked for the stream the sound would play on.
            const media::StreamFormat stream = device->stream_for({facts.channels, facts.rate, format});
            const std::pair key{stream.rate, stream.channels};
            if (!answers.contains(key))
                answers[key] = device->refusal(stream.channels, stream.rate, format);
            // The sound would not play: its presentation would fail.
            if (const auto& refusal = answers[key])
                add(sounds_[i], Severity::error,
                    which + " refuses " + shape(stream.rate, stream.channels) + " in " + settings_.dtypeq +
                        (stream.rate == facts.rate && stream.channels == facts.channels
                             ? ""
                             : ", the stream this sound would play on") +
                        ": " + *refusal);
        }
    }

    const MediaCheckSettings& settings_;
    std::vector<Use> sounds_;
    std::vector<Use> pictures_;
    std::vector<SoundFacts> sound_facts_;
    std::vector<PictureFacts> picture_facts_;
    std::vector<Finding> findings_;
    std::optional<media::OutputDeviceProbe> device_;
};

}  // namespace

SoundFacts examine_sound(const std::string& wavpath, const std::string& name)
{
    SoundFacts facts;
    try {
        // int16, as playback reads it at the program's start.
        const media::Sound sound = media::read_sound(wavpath, name, "int16");
        facts.rate = sound.rate;
        facts.channels = sound.channels;
        facts.seconds = sound.rate > 0 ? static_cast<double>(sound.frames) / sound.rate : 0.0;
        // The scan divides by both, so it is left out when either is zero.
        if (sound.channels > 0 && sound.rate > 0)
            find_silence_and_clipping(sound.int16_samples, sound.channels, facts);
    } catch (const std::exception& error) {
        facts.error = error.what();
    }
    return facts;
}

PictureFacts examine_picture(const std::string& picdir, const std::string& name, QSize shown)
{
    PictureFacts facts = picture_header(picdir, name);
    decode_probed(picdir, name, shown, facts);
    return facts;
}

std::vector<Finding> check_media(const LoadedList& list, const MediaUses& uses, const MediaCheckSettings& settings)
{
    return MediaChecker(list, uses, settings).run();
}

}  // namespace tovrin::check
