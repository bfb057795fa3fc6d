/*
 * Turns findings into text lines and writes them to a stream sorted by group, counting errors and
 * warnings on the way.
 */
#include "check/findings.hpp"

#include <algorithm>

namespace tovrin::check {

std::string format_finding(const Finding& finding)
{
    std::string line = finding.file + ": ";
    if (finding.line != 0)
        line += "line " + std::to_string(finding.line) + ": ";
    line += finding.severity == Severity::error ? "error: " : "warning: ";
    return line + finding.text;
}

Tally write_findings(std::vector<Finding> findings, std::ostream& out)
{
    // Stable because findings of one group compare equal, and a plain sort could shuffle the order
    // they were found in.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.group < b.group; });
    Tally tally;
    for (const Finding& finding : findings) {
        out << format_finding(finding) << '\n';
        ++(finding.severity == Severity::error ? tally.errors : tally.warnings);
    }
    return tally;
}

}  // namespace tovrin::check
