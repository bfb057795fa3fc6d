#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace tovrin::taskfiles {

// An instructions file that cannot be shown; what() names the file and why.
class InstructionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class InstructionsKind { text, picture };

// By the name's extension, in any case: .txt is text; .png, .jpg, .jpeg and
// .bmp are pictures; nothing for any other name.
std::optional<InstructionsKind> instructions_kind_of(const std::string& name);
// The same, throwing InstructionsError for any other name.
InstructionsKind instructions_kind(const std::string& name);

// Reads a text file (UTF-8 name, relative to the working directory) whole:
// UTF-8, a byte-order mark skipped, CR LF and CR read as line breaks.
// Throws InstructionsError if it cannot be read or is not UTF-8.
std::string read_instructions_text(const std::string& name);

}  // namespace tovrin::taskfiles
