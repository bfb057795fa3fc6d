/*
 * Splits CSV text into records that remember their starting line, and builds quoted records for
 * writing. parse_csv runs a CsvParser once over the text, taking quoted fields across line ends,
 * and throws CsvError with file and line when the quoting is broken. The parser checks neither
 * encoding nor byte order mark; skip_bom and first_invalid_utf8_line are separate steps for the
 * caller. csv_field doubles the quotes that quoted_field reduces again.
 */
#include "taskfiles/csv.hpp"

#include <utility>

namespace tovrin::taskfiles::detail {
namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

// Length of the encoded character starting at `s[0]`, or 0 if it is not a
// valid UTF-8 sequence (overlong forms, surrogates and values above
// U+10FFFF are invalid too).
std::size_t utf8_sequence_length(std::string_view s)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // The range allowed for the second byte, narrowed for four lead bytes. ED A0 80 would encode a
    // surrogate: its lead sets the upper bound to 9F, so A0 is refused.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < length)
        return 0;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

// Walks the content once, keeping the current line number in step with the
// position so that every error can say where it is.
class CsvParser {
public:
    // Both the text and the file name are only referred to, so they must outlive the parser.
    CsvParser(std::string_view content, const std::string& file)
        : text_(content), file_(file)
    {
    }

    std::vector<CsvRecord> records()
    {
        std::vector<CsvRecord> result;
        while (!at_end()) {
            if (skip_blank_line())
                continue;
            result.push_back(record());
        }
        return result;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    // Consumes one line end (CR LF, LF or CR) at the position, if there is one.
    void consume_line_end()
    {
        if (at_end() || !is_line_end(peek()))
            return;
        if (peek() == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')
            ++pos_;
        ++pos_;
        ++line_;
    }

    // Looks ahead without moving, so a line that does hold text keeps its leading blanks: "  a,b"
    // starts with the field "  a". Blanks at the very end of the text count as a blank line too.
    bool skip_blank_line()
    {
        std::size_t end = pos_;
        while (end < text_.size() && is_blank(text_[end]))
            ++end;
        if (end < text_.size() && !is_line_end(text_[end]))
            return false;
        pos_ = end;
        consume_line_end();
        return true;
    }

    // A comma always promises another field, so "a," gives "a" and an empty one. The line is noted
    // first because quoted fields may move it on.
    CsvRecord record()
    {
        CsvRecord result;
        result.line = line_;
        for (;;) {
            result.fields.push_back(!at_end() && peek() == '"' ? quoted_field() : plain_field());
            if (at_end() || peek() != ',')
                break;
            ++pos_;  // the comma; a field follows even at the line's end
        }
        consume_line_end();
        return result;
    }

    // Only a quote at the very start of a field opens quoting; one further in, as in ab"c, is kept
    // as an ordinary character.
    std::string plain_field()
    {
        const std::size_t start = pos_;
        while (!at_end() && peek() != ',' && !is_line_end(peek()))
            ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    std::string quoted_field()
    {
        const std::size_t opened_on = line_;
        ++pos_;  // the opening quote
        std::string field;
        for (;;) {
            // An unclosed quote swallows the rest of the text, so the line where it opened is
            // reported, not the last one.
            if (at_end())
                throw CsvError(file_, opened_on, "a quoted field is not closed");
            const char c = peek();
            if (c == '"') {
                // A quote followed by another stands for one quote in the value; followed by
                // anything else it closes the field. The field "a""b" thus reads as a"b.
                ++pos_;
                if (at_end() || peek() != '"')
                    break;
                field += '"';
                ++pos_;
            } else if (is_line_end(c)) {
                // The line end stays in the value exactly as written, CR LF included, while
                // consume_line_end keeps the line count right.
                const std::size_t start = pos_;
                consume_line_end();
                field += text_.substr(start, pos_ - start);
            } else {
                field += c;
                ++pos_;
            }
        }
        if (!at_end() && peek() != ',' && !is_line_end(peek()))
            throw CsvError(file_, line_, "text after the closing quote of a field");
        return field;
    }

    std::string_view text_;
    const std::string& file_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

}  // namespace

// The base class is initialised first, so the message is built from file and reason before they
// are moved into the members.
CsvError::CsvError(std::string file, std::size_t line, std::string reason)
    : std::runtime_error(file + ": line " + std::to_string(line) + ": " + reason)
    , file_(std::move(file))
    , line_(line)
    , reason_(std::move(reason))
{
}

std::string_view skip_bom(std::string_view content)
{
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (content.substr(0, bom.size()) == bom)
        content.remove_prefix(bom.size());
    return content;
}

// Lines count from 1, so 0 means that all of the content is valid. CR LF is counted at its LF: in
// "a\r\n" followed by a stray FF byte the result is 2.
std::size_t first_invalid_utf8_line(std::string_view content)
{
    std::size_t line = 1;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const char c = content[pos];
        // Line ends are counted as the parser counts them.
        if (c == '\n' || (c == '\r' && (pos + 1 == content.size() || content[pos + 1] != '\n')))
            ++line;
        const std::size_t length = utf8_sequence_length(content.substr(pos));
        if (length == 0)
            return line;
        pos += length;
    }
    return 0;
}

std::vector<CsvRecord> parse_csv(std::string_view content, const std::string& file)
{
    return CsvParser(content, file).records();
}

}  // namespace tovrin::taskfiles::detail

namespace tovrin::taskfiles {

// These are the characters that would end a plain field or be taken for quoting. Blanks need no
// quotes, since plain_field keeps them.
bool needs_quoting(std::string_view field)
{
    return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

std::string csv_field(std::string_view field)
{
    if (!needs_quoting(field))
        return std::string(field);
    std::string result = "\"";
    for (const char c : field) {
        if (c == '"')
            result += '"';
        result += c;
    }
    return result + '"';
}

// Ends in CR LF on every platform. The fields a and b,c become a,"b,c" and the line end.
std::string csv_record(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += csv_field(fields[i]);
    }
    return line + "\r\n";
}

}  // namespace tovrin::taskfiles
