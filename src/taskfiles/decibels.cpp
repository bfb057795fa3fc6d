/*
 * Reads a decibel value in plain decimal notation, with an optional sign, and gives nothing unless
 * the whole text is a finite number.
 */
#include "taskfiles/decibels.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tovrin::taskfiles {

std::optional<double> decibel_number(std::string_view written)
{
    if (written.starts_with('+'))
        written.remove_prefix(1);
    // from_chars would take "inf" and "nan", which are no level.
    if (written.empty() || written.find_first_not_of("-.0123456789") != std::string_view::npos)
        return std::nullopt;
    double db = 0;
    const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), db,
                                              std::chars_format::fixed);
    if (error != std::errc() || end != written.data() + written.size() || !std::isfinite(db))
        return std::nullopt;
    // Negative zero equals 0, so "-0" comes back as plain 0.0 and shows no minus sign later.
    return db == 0 ? 0.0 : db;
}

}  // namespace tovrin::taskfiles
