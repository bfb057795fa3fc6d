#pragma once

#include "taskfiles/timingfile.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "report/trials.hpp"

namespace tovrin::report {

struct ReportOptions {
    // Folders and data files (UTF-8), in the order given; none is the
    // working directory. A folder stands for its selkar_trials.csv and its
    // selkar_trials-N.csv, those after the main file by their number.
    std::vector<std::string> paths;
    // The report; default selkar_report.html in the folder of the data
    // files, or in the working directory where they lie in several folders.
    std::optional<std::string> out;
};

// A data file whose rows the report holds.
struct SourceFile {
    std::string name;
    std::size_t rows = 0;
    std::size_t repeated = 0;  // rows that an earlier file holds too, counted there
};

// The report as one self-contained HTML page. `source` names the data file
// in the text where `files` does not list them; `notes` are shown under the
// title, after what `left_out` says of each data file that could not be read.
struct ReportInput {
    std::string source;
    std::vector<Trial> trials;
    std::vector<std::string> notes;
    // The folder's latest run of the timing test (selkar_timing.csv), if any.
    std::optional<taskfiles::TimingRow> timing_test;
    std::vector<SourceFile> files = {};
    std::vector<std::string> left_out = {};
};
std::string report_html(const ReportInput& input);

// Reads the data files of the folders and files of `options`, writes the
// report and says where on `out`. Returns 0; 1 when the report was written
// but a data file could not be read (named on `err` with the reason, and on
// the page); 2 after a message on `err` when no data file could be read or
// the report not written. Needs no Qt application.
int run_report(const ReportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tovrin::report
