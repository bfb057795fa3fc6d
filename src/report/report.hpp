#pragma once

#include "taskfiles/timingfile.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "report/trials.hpp"

namespace tovrin::report {

struct ReportOptions {
    std::string dir = ".";           // where selkar_trials.csv is (UTF-8)
    std::optional<std::string> out;  // the report; default DIR/selkar_report.html
};

// The report as one self-contained HTML page. `source` names the data file
// in the text; `item_labels` gives "sound / picture" names for items whose
// rows lack them; `notes` are shown under the title.
struct ReportInput {
    std::string source;
    std::vector<Trial> trials;
    std::vector<std::string> notes;
    // The folder's latest run of the timing test (selkar_timing.csv), if any.
    std::optional<taskfiles::TimingRow> timing_test;
};
std::string report_html(const ReportInput& input);

// Reads DIR/selkar_trials.csv, writes the report and says where on `out`.
// Returns 0, or 2 after a message on `err` naming the file (and the line)
// that stopped it. Needs no Qt application.
int run_report(const ReportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tovrin::report
