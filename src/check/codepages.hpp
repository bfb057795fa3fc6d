#pragma once

#include <optional>
#include <string>

namespace tovrin::check {

// What `utf8` holds that the response log's code page cannot write, in
// words that name it, or nothing if it writes all of it; a press on an
// item whose line it cannot write is refused. On Windows that is this PC's
// own code page; elsewhere, where the log is UTF-8, the two a Windows PC is
// most often set to for this task: 950 (Traditional Chinese) and 1252
// (Western European).
std::optional<std::string> code_page_problem(const std::string& utf8);

}  // namespace tovrin::check
