/*
 * Turns the dialog's two text fields into settings, parsing the number before the first assignment
 * so that a throw leaves both as they were.
 */
#include "task/audioformat.hpp"

#include "support/text.hpp"

#include <charconv>
#include <string>

namespace tovrin::task {

namespace {


long long parse_whole_number(std::string_view field)
{
    std::string_view digits = trimmed(field, " \t\r\n\f\v");
    // from_chars takes a minus sign but not a plus sign.
    if (digits.starts_with('+') && digits.size() > 1 && digits[1] != '-')
        digits.remove_prefix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range)
        throw AudioFormatError("Sampling frequency \"" + std::string(field) + "\" is too large");
    // from_chars stops at the first character it cannot use: "44.1" yields 44 without an error,
    // and the `end` test refuses it. "+-5" kept its plus above, so it fails too.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        throw AudioFormatError("Sampling frequency \"" + std::string(field) +
                            "\" is not a whole number");
    return value;
}

}  // namespace

void apply_audio_format(TaskSettings& settings, std::string_view frequency,
                        std::string_view format)
{
    // Blanks alone are not empty: they reach the parser and throw.
    const long long fs = frequency.empty() ? settings.fs : parse_whole_number(frequency);
    settings.fs = fs;
    if (!format.empty())
        settings.dtypeq = std::string(format);
}

}  // namespace tovrin::task
