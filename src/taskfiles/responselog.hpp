#pragma once

#include <stdexcept>
#include <string>

namespace tovrin::taskfiles {

// A line that could not be appended; the message names the file and the
// system's reason. Nothing of the line is in the file.
class LogWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each call opens `respfile` for appending, writes one whole line and closes it.
void writesub(const std::string& respfile, const std::string& id);
void writeresp(const std::string& respfile, const std::string& item, int choice, char mark);

}  // namespace tovrin::taskfiles
