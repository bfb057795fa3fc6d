#include "check/calibrate.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <numbers>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "media/sound.hpp"
#include "media/soundoutput.hpp"
#include "support/text.hpp"
#include "taskfiles/calibration.hpp"
#include "taskfiles/settingsfile.hpp"
#include "taskfiles/trialfile.hpp"

namespace tovrin::check {
namespace {

// The fade in and out of the signal, so that neither starts with a click
// that makes the meter's maximum hold jump.
constexpr auto ramp = std::chrono::milliseconds(100);
constexpr double tone_hz = 1000;
constexpr const char* tone_name = "1 kHz tone";

struct Signal {
    media::Sound loop;     // two channels, float32, at the level asked for
    std::string name;      // what the file records: the tone or the masker's file
    double peak = 0;       // its largest |sample|, re full scale
};

// One second of the tone at the stream's rate: a whole number of its
// periods, so that the loop has no seam.
Signal tone(int rate, double level_db, const std::optional<std::string>& ear)
{
    Signal signal;
    signal.name = tone_name;
    signal.loop.path = tone_name;
    signal.loop.format = media::SampleFormat::float32;
    signal.loop.channels = 2;
    signal.loop.rate = rate;
    signal.loop.frames = rate;
    signal.loop.float32_samples.assign(static_cast<std::size_t>(2 * rate), 0.0f);
    // A sine's RMS is its amplitude over the square root of 2.
    const double amplitude = std::sqrt(2.0) * std::pow(10.0, level_db / 20);
    for (int i = 0; i < rate; ++i) {
        const auto value =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * tone_hz * i / rate));
        if (ear != "right")
            signal.loop.float32_samples[static_cast<std::size_t>(2 * i)] = value;
        if (ear != "left")
            signal.loop.float32_samples[static_cast<std::size_t>(2 * i + 1)] = value;
    }
    signal.peak = amplitude;
    return signal;
}

// The masker as the ear hears it: its channels' mean on each ear played,
// brought to the level asked for by its RMS over the whole file.
Signal masker(const std::string& wavpath, const std::string& file, double level_db,
              const std::optional<std::string>& ear)
{
    const media::Sound sound = media::read_sound(wavpath, file, "float32");
    if (sound.frames == 0 || sound.channels == 0)
        throw media::PlaybackError(sound.path + ": holds no samples");
    std::vector<double> mono(static_cast<std::size_t>(sound.frames));
    double power = 0;
    for (std::int64_t i = 0; i < sound.frames; ++i) {
        double sum = 0;
        for (int c = 0; c < sound.channels; ++c)
            sum += sound.float32_samples[static_cast<std::size_t>(i * sound.channels + c)];
        mono[static_cast<std::size_t>(i)] = sum / sound.channels;
        power += mono[static_cast<std::size_t>(i)] * mono[static_cast<std::size_t>(i)];
    }
    const double rms = std::sqrt(power / static_cast<double>(sound.frames));
    if (!(rms > 0))
        throw media::PlaybackError(sound.path + ": is silent");
    const double gain = std::pow(10.0, level_db / 20) / rms;
    Signal signal;
    signal.name = file;
    signal.loop.path = sound.path;
    signal.loop.format = media::SampleFormat::float32;
    signal.loop.channels = 2;
    signal.loop.rate = sound.rate;
    signal.loop.frames = sound.frames;
    signal.loop.float32_samples.assign(static_cast<std::size_t>(2 * sound.frames), 0.0f);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const double value = mono[i] * gain;
        signal.peak = std::max(signal.peak, std::abs(value));
        if (ear != "right")
            signal.loop.float32_samples[2 * i] = static_cast<float>(value);
        if (ear != "left")
            signal.loop.float32_samples[2 * i + 1] = static_cast<float>(value);
    }
    return signal;
}

std::string db_text(double value)
{
    return (value > 0 ? "+" : "") + fixed(value, 1);
}

#ifdef _WIN32
// A line typed on the Windows console, in UTF-8: std::cin would give it in
// the console's code page, and a transducer's or a person's Chinese name
// would reach the file garbled. Nothing once Ctrl+Z ends the input.
std::optional<std::string> console_line(HANDLE console)
{
    std::wstring line;
    for (;;) {
        wchar_t buffer[256];
        DWORD read = 0;
        if (!ReadConsoleW(console, buffer, 256, &read, nullptr) || read == 0)
            return std::nullopt;
        line.append(buffer, read);
        if (line.find(L'\n') != std::wstring::npos)
            break;
    }
    line.erase(line.find(L'\n'));
    if (!line.empty() && line.front() == L'\x1a')
        return std::nullopt;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), bytes, nullptr,
                            nullptr);
    return utf8;
}
#endif

// The next line typed, without its line end and outer blanks; none once
// the input has ended.
std::optional<std::string> typed_line(std::istream& in)
{
#ifdef _WIN32
    DWORD mode = 0;
    const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    if (&in == &std::cin && GetConsoleMode(console, &mode)) {
        auto line = console_line(console);
        return line ? std::optional<std::string>(std::string(trimmed(*line, " \t\r"))) : std::nullopt;
    }
#endif
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    return std::string(trimmed(line, " \t\r"));
}

// Asks until a line that is not empty comes; none once the input has ended.
std::optional<std::string> ask_name(std::istream& in, std::ostream& out, const std::string& question)
{
    for (;;) {
        out << question << std::flush;
        auto line = typed_line(in);
        if (!line || !line->empty())
            return line;
    }
}

// The device as "<device> (<host API>)", without what the description
// adds about the stream after it.
std::string device_name(const media::SoundOutput& output)
{
    const std::string description = output.device_description();
    return description.substr(0, description.find("; "));
}

}  // namespace

TypedReading parse_reading(std::string_view typed)
{
    std::string text(trimmed(typed, " \t\r"));
    // A PC set to decimal commas has its lab type one.
    if (text.find('.') == std::string::npos && std::count(text.begin(), text.end(), ',') == 1)
        std::replace(text.begin(), text.end(), ',', '.');
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return {std::nullopt, "\"" + std::string(trimmed(typed, " \t\r")) + "\" is not a number of dB SPL (such as 85.5)"};
    if (value < lowest_reading_db_spl || value > highest_reading_db_spl)
        return {std::nullopt, text + " dB SPL is outside what a meter on a coupler reads here (" +
                                  fixed(lowest_reading_db_spl, 0) + " to " + fixed(highest_reading_db_spl, 0) +
                                  " dB SPL)"};
    return {value, {}};
}

int run_calibration(const CalibrateOptions& options, std::istream& in, std::ostream& out, std::ostream& err)
{
    const std::string ear_name = options.ear.value_or("both");
    const std::string ears = options.ear ? "the " + *options.ear + " ear" : "both ears";
    const std::string file_name = options.dir == "." ? std::string(taskfiles::calibration_file)
                                                     : options.dir + "/" + std::string(taskfiles::calibration_file);

    // Measuring one ear keeps the other's: a file that cannot be read is
    // said now, before the lab measures in vain.
    try {
        if (options.ear)
            taskfiles::read_calibration(options.dir);
    } catch (const std::exception& error) {
        err << "tovrin: " << error.what() << "\nNothing was measured or written.\n";
        return 1;
    }
    // The tone needs nothing of the study's settings.
    taskfiles::LabSettings settings;
    if (!options.tone) {
        try {
            settings = taskfiles::load_lab_settings(options.dir);
        } catch (const std::exception& error) {
            err << "tovrin: the study's masker is not known: " << error.what()
                << "\nNothing was measured or written (--tone plays a 1 kHz tone instead).\n";
            return 1;
        }
    }

    try {
        media::SoundOutput output(options.device);
        const media::StreamFormat wanted{2, 48000, media::SampleFormat::float32};
        Signal signal;
        if (options.tone || settings.masker.empty()) {
            signal = tone(output.stream_for(wanted).rate, options.level_db, options.ear);
        } else {
            std::string file = settings.masker;
            std::replace(file.begin(), file.end(), '\\', '/');
            const std::string wavpath = (options.dir == "." ? std::string() : options.dir + "/") + "picwav";
            try {
                signal = masker(wavpath, file, options.level_db, options.ear);
            } catch (const std::exception& error) {
                err << "tovrin: the masker cannot be read: " << error.what()
                    << "\nNothing was measured or written (--tone plays a 1 kHz tone instead).\n";
                return 1;
            }
        }
        // A clipped signal measures lower than its level says, and sounds
        // of it in a session would be refused anyway.
        if (signal.peak > 1.0) {
            const double peak_db = 20 * std::log10(signal.peak);
            err << "tovrin: --level-db " << db_text(options.level_db) << " would clip the " << signal.name
                << ": its peak would be " << db_text(peak_db)
                << " dB re full scale. The highest level it takes is " << db_text(options.level_db - peak_db)
                << " dB re full-scale RMS (-20 leaves room).\nNothing was measured or written.\n";
            return 1;
        }

        output.start_background(signal.loop, 0, ramp);
        out << "Calibration: the " << signal.name << " plays on " << ears << " at " << db_text(options.level_db)
            << " dB re full-scale RMS on " << device_name(output) << ".\n"
            << "Read the sound level meter on the coupler, then press Enter (or type the reading and Enter)."
            << std::endl;
        const auto enter = typed_line(in);
        output.stop_background(ramp);
        if (!enter) {
            err << "tovrin: the input ended before a reading. Nothing was written.\n";
            return 1;
        }

        // A reading typed before Enter is taken as it.
        std::optional<std::string> first = enter->empty() ? std::nullopt : enter;
        std::optional<double> reading;
        while (!reading) {
            if (!first)
                out << "The meter's reading, in dB SPL: " << std::flush;
            const auto line = first ? first : typed_line(in);
            first.reset();
            if (!line) {
                err << "tovrin: the input ended before a reading. Nothing was written.\n";
                return 1;
            }
            const TypedReading typed = parse_reading(*line);
            if (!typed.db_spl)
                out << typed.problem << "; type it again.\n";
            reading = typed.db_spl;
        }
        const auto transducer =
            options.transducer ? options.transducer
                               : ask_name(in, out, "The transducer, as the lab names it (such as TDH-39 #2): ");
        const auto by = options.by ? options.by : ask_name(in, out, "Measured by: ");
        if (!transducer || !by) {
            err << "tovrin: the input ended before the " << (transducer ? "name of who measured" : "transducer")
                << ". Nothing was written.\n";
            return 1;
        }

        taskfiles::EarCalibration measured;
        measured.transducer = *transducer;
        measured.device = device_name(output);
        measured.signal = signal.name;
        measured.level_db = options.level_db;
        measured.reading_db_spl = *reading;
        measured.date = taskfiles::iso8601(std::chrono::system_clock::now(), false);
        measured.by = *by;
        taskfiles::write_calibration(options.dir, ear_name, measured);

        const double full_scale = measured.full_scale_db_spl();
        out << "Written to " << file_name << " for " << ears << ": a signal of an RMS of full scale gives "
            << fixed(full_scale, 1) << " dB SPL on " << measured.transducer << ";\n"
            << "65 dB SPL, for example, is " << db_text(65 - full_scale)
            << " dB re full-scale RMS (speech_level_db = 65 in tovrin.ini).\n";
        return 0;
    } catch (const std::exception& error) {
        err << "tovrin: " << error.what() << "\nNothing was written.\n";
        return 1;
    }
}

}  // namespace tovrin::check
