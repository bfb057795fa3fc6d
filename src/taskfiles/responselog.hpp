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

// The line is whole in the file, but closing the file afterwards failed:
// nothing is lost that the caller must make up for, yet the system had a
// problem worth reporting. Deliberately not a LogWriteError.
class LogCloseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each call opens `respfile` for appending, writes one whole line and closes it;
// throws LogWriteError when the line is not in the file, LogCloseError when
// it is but the close failed.
void writesub(const std::string& respfile, const std::string& id);
void writeresp(const std::string& respfile, const std::string& item, int choice, char mark);

}  // namespace tovrin::taskfiles
