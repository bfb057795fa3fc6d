#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::taskfiles::detail {

// One record of a comma-separated file and the line on which it starts.
struct CsvRecord {
    std::size_t line = 0;
    std::vector<std::string> fields;
};

// Text that is not a well-formed comma-separated file. what() reads
// "<file>: line <line>: <reason>".
class CsvError : public std::runtime_error {
public:
    CsvError(std::string file, std::size_t line, std::string reason);

    const std::string& file() const { return file_; }
    std::size_t line() const { return line_; }
    const std::string& reason() const { return reason_; }

private:
    std::string file_;
    std::size_t line_;
    std::string reason_;
};

// Drops a UTF-8 byte-order mark at the very start, if there is one.
std::string_view skip_bom(std::string_view content);

// The 1-based line of the first byte that is not valid UTF-8, or 0 if all is.
std::size_t first_invalid_utf8_line(std::string_view content);

// Splits `content` into records as RFC 4180 describes, accepting CR LF, LF or
// CR as line ends and skipping lines that are empty or hold only blanks.
// Throws CsvError for a quote that is never closed or text after a closing
// quote; `file` only names the file in it.
std::vector<CsvRecord> parse_csv(std::string_view content, const std::string& file);

}  // namespace tovrin::taskfiles::detail

namespace tovrin::taskfiles {

// The one decision of what RFC 4180 text must quote: a comma, a quote or a
// line break (CR or LF) in the field. Blanks are kept as they are, unquoted.
bool needs_quoting(std::string_view field);

// The field as RFC 4180 text: quoted, with its quotes doubled, if it needs it.
std::string csv_field(std::string_view field);

// One RFC 4180 record: the fields joined by commas, ending in CR LF on every
// platform.
std::string csv_record(const std::vector<std::string>& fields);

}  // namespace tovrin::taskfiles
