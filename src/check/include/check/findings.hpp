#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace tovrin::check {

enum class Severity { error, warning };

// One thing the check found. `group` puts findings of the same item together:
// 0 for the task as a whole (the header, the placeholder, the screen), else
// the item's index in the list plus one.
struct Finding {
    std::size_t group = 0;
    std::string file;       // the item list, a media file as the program names it, or what else it is about
    std::size_t line = 0;   // the item list's line; 0 when `file` is not the item list
    Severity severity = Severity::error;
    std::string text;
};

// "FILE: line N: error: text", or "FILE: warning: text" without a line.
std::string format_finding(const Finding& finding);

// Writes the findings grouped (task first, then item by item, each group in
// the order found) and returns how many of each there were.
struct Tally {
    std::size_t errors = 0;
    std::size_t warnings = 0;
};
Tally write_findings(std::vector<Finding> findings, std::ostream& out);

}  // namespace tovrin::check
