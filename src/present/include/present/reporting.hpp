#pragma once

#include <functional>
#include <string>

namespace tovrin::present {

// Where the trial sequence reports what goes wrong and what the operator
// should read: the console, and the boxes that are allowed.
class Reporting {
public:
    virtual ~Reporting() = default;
    virtual void console_line(const std::string& line) = 0;
    // Runs a handler's body so that its failure is reported and goes no further.
    virtual void run_guarded(const char* handler, const std::function<void()>& body) = 0;
    // The same item failed again and again: the operator must see it, once,
    // after the presentation (the subject sees the task screen meanwhile).
    virtual void report_repeated_failure(const std::string& what) = 0;
    // An item failed and is out of the pool for good: the operator must see
    // it, in a box that is plainly no task screen.
    virtual void report_retired_item(const std::string& item, const std::string& reason) = 0;
    // At the end: lines and rows that never went into their files, and where
    // they are instead, put before the operator (the console and a box).
    virtual void report_set_aside(const std::string& what) = 0;
};

}  // namespace tovrin::present
