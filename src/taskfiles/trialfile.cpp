#include "trialfile.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "fileio.hpp"
#include "responselog.hpp"
#include "support/utf8_path.hpp"

namespace tovrin::taskfiles {
namespace {

constexpr const char* row_end = "\r\n";  // RFC 4180, on every platform

std::string quoted(const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string result = "\"";
    for (const char c : field) {
        if (c == '"')
            result += '"';
        result += c;
    }
    return result + '"';
}

std::string join(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += quoted(fields[i]);
    }
    return line + row_end;
}

std::string number(const std::optional<int>& value)
{
    return value ? std::to_string(*value) : std::string();
}

// Milliseconds to a tenth, which is finer than any of the clocks behind them.
std::string ms_cell(const std::optional<double>& value)
{
    if (!value || !std::isfinite(*value))
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *value);
    return text;
}

std::tm local_time(std::time_t seconds)
{
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

// The local offset from UTC at `local`, as "+08:00".
std::string utc_offset(const std::tm& local, std::time_t seconds)
{
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    std::tm local_copy = local;
    utc.tm_isdst = 0;
    local_copy.tm_isdst = 0;
    // Both read back as if local: their difference is the offset.
    const auto difference = static_cast<long>(std::difftime(std::mktime(&local_copy),
                                                            std::mktime(&utc)));
    const int minutes = static_cast<int>((difference < 0 ? -difference : difference) / 60) % (24 * 60);
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", difference < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

}  // namespace

const std::vector<std::string>& trial_columns()
{
    static const std::vector<std::string> columns{
        "session",   "subject",     "item_list",      "presentation",    "item",
        "sound",     "picture1",    "picture2",       "picture3",        "picture4",
        "answer",    "event",       "choice",         "chosen_picture",  "correct",
        "response_number", "pictures_shown", "rt_ms", "onset_ms",        "sound_ms",
        "pictures_ms", "underflows", "time",          "reason"};
    return columns;
}

std::string trial_header_line()
{
    return join(trial_columns());
}

std::string trial_row_line(const TrialRow& row)
{
    return join({iso8601(row.session, false), row.subject, row.item_list,
                 std::to_string(row.presentation), row.item, row.sound, row.pictures[0],
                 row.pictures[1], row.pictures[2], row.pictures[3], row.answer, row.event,
                 number(row.choice), row.chosen_picture, row.correct,
                 number(row.response_number), row.pictures_shown, ms_cell(row.rt_ms),
                 ms_cell(row.onset_ms), ms_cell(row.sound_ms),
                 ms_cell(row.pictures_ms), number(row.underflows),
                 row.time ? iso8601(*row.time, true) : std::string(), row.reason});
}

std::string iso8601(std::chrono::system_clock::time_point time, bool with_milliseconds)
{
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(time.time_since_epoch()).count();
    auto whole_seconds = since_epoch / 1000;
    auto millis = since_epoch % 1000;
    if (millis < 0) {
        millis += 1000;
        whole_seconds -= 1;
    }
    const auto seconds = static_cast<std::time_t>(whole_seconds);
    const std::tm local = local_time(seconds);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::string result = text;
    if (with_milliseconds) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
        result += fraction;
    }
    return result + utc_offset(local, seconds);
}

void write_trial(const std::string& path, const TrialRow& row)
{
    const std::filesystem::path file = utf8_path(path);
    std::error_code unknown;
    const bool is_new = std::filesystem::file_size(file, unknown) == 0 || unknown;
    // Header and first row go out together, so the file never holds a header alone.
    const std::string bytes = (is_new ? trial_header_line() : std::string()) + trial_row_line(row);
    const std::string problem = detail::append_whole(file, bytes);
    if (!problem.empty())
        throw LogWriteError(path + ": " + problem);
}

}  // namespace tovrin::taskfiles
