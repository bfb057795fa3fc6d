#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "taskfiles/backlog.hpp"
#include "taskfiles/responselog.hpp"

namespace tovrin::taskfiles {

// One row of the per-trial data file: what the subject saw, heard and
// pressed in one presentation. Empty optionals and strings are empty cells.
struct TrialRow {
    std::chrono::system_clock::time_point session;  // start of this run
    std::string subject;
    std::string item_list;
    int presentation = 0;
    std::string item;
    std::string sound;
    std::array<std::string, 4> pictures;
    std::string answer;
    std::string event;  // "response", "no response", "failed", "interrupted" or one of presses_apart
    std::optional<int> choice;
    std::string chosen_picture;
    std::string correct;  // "Y" or "N", as the response log has it
    std::optional<int> response_number;
    std::string pictures_shown;  // "Y" or "N"
    std::optional<double> rt_ms;
    std::optional<double> onset_ms;
    std::optional<double> sound_ms;
    std::optional<double> pictures_ms;
    std::optional<int> underflows;
    std::optional<std::chrono::system_clock::time_point> time;  // of the press
    std::string reason;  // why a presentation failed, or why a press is not in the log
    std::string target_picture;  // the picture file of the answer's choice
    std::optional<std::chrono::system_clock::time_point> presentation_time;  // Next pressed
    std::optional<std::uint64_t> seed;  // of the run's random order
    std::string version;                // of the program
    std::optional<int> screen_width;
    std::optional<int> screen_height;
    std::optional<int> picture_width;
    std::optional<int> picture_height;
    // How far onset_ms, sound_ms and pictures_ms may be off, where the
    // device's clock jumped around the sound or its delay readings scattered
    // widely; empty while it held.
    std::optional<double> onset_doubt_ms;
    // What the device got: the sound's stream's rate, and "Y" where the
    // sound's rate was converted to it (empty where it played at its file's).
    std::optional<int> stream_rate;
    std::string resampled;
    // The sample format in force, as the operator set it ("int16", "float32",
    // or what else was typed, which no sound plays in).
    std::string sample_format;
    // The lab's settings in force ("key=value;..."), empty without a settings file.
    std::string settings;
    // The screen's device pixels per pixel of screen_width and the other
    // sizes (1.25 at Windows' 125 %); the pictures were made at their sizes
    // times it, for the screen's own pixels.
    std::optional<double> device_pixel_ratio;
    // The screen's refresh period, and how the pictures' time was taken:
    // "composed" (after the compositor's frame), "painted" (when the window
    // system had the pixels); empty where no pictures went up.
    std::optional<double> refresh_ms;
    std::string pictures_stamp;
    // What the sound was made of: the SNR (empty in quiet), the word's and
    // the masker's levels in level_unit ("dB SPL" through the calibration,
    // else "dBFS": dB re full-scale RMS), the masker's file and the second
    // of it where it began, the word's ear, the samples beyond full scale,
    // and the calibration's transducer and date (empty without one).
    std::optional<double> snr_db;
    std::optional<double> speech_level_db;
    std::optional<double> masker_level_db;
    std::string level_unit;
    std::string masker;
    std::optional<double> masker_start_s;
    std::string ear;
    std::optional<std::int64_t> clipped_samples;
    std::string calibration;
    // Its place on an adaptive track (empty off one): the track (its
    // `track_by` value), its trial from 1, and the move its answer made to
    // the next level: the step, "up", "down" or "", whether it turned the
    // track around and whether a limit held it. A `track end` row gives the
    // track's estimate and its estimator, track_next_db (the level trial
    // N+1 would have had), track_sd_db (the SD of the levels averaged), and
    // track_target (what the rule converges on).
    std::string track;
    std::optional<int> track_trial;
    std::optional<double> step_db;
    std::string direction;
    bool reversal = false;
    bool saturated = false;
    std::optional<double> track_estimate_db;
    std::string track_estimator;
    std::optional<double> track_next_db;
    std::optional<double> track_sd_db;
    std::string track_target;
    // The item list's further columns, under their own names, as written there.
    std::vector<std::pair<std::string, std::string>> list_columns;
};

// The `event` of presses that are recorded but are no response: never in
// the response log, never scored. A choice pressed while a presentation
// runs, one pressed on the placeholders (after the item's response, or
// after its presentation failed), the second press of a double-click, and
// Next pressed while a presentation runs.
inline constexpr std::array<std::string_view, 4> presses_apart = {"early press", "placeholder press",
                                                                  "double click", "early next"};

// The fixed column names, in the file's order; the item list's further
// columns follow them.
const std::vector<std::string>& trial_columns();

// The row's cells by column name: the fixed ones in order, then the item
// list's, each renamed with a "list_" prefix (repeated as often as needed)
// where its name is a fixed column's, another's or empty.
using TrialCells = std::vector<std::pair<std::string, std::string>>;
TrialCells trial_cells(const TrialRow& row);

// RFC 4180 lines, each ending in CR LF: the header for a new file, with the
// row's item list columns; the row in its own layout; and the row under a
// file's existing header, each cell under its name, empty where the row has
// none. Cells that the header has no column for go, as a JSON object, into
// `other_columns` if it has that column (a file begun by an older version
// does not, and they are left out).
std::string trial_header_line(const TrialRow& row = {});
std::vector<std::string> trial_header_names(const TrialRow& row);
std::string trial_row_line(const TrialRow& row);
std::string trial_row_line(const TrialRow& row, const std::vector<std::string>& header);
// Likewise a row's cells, which may hold other_columns already (as a row
// read back from such a file does): the cells without a column join them.
std::string trial_row_line(const TrialCells& cells, const std::vector<std::string>& header);

// Local time in ISO 8601 with the offset from UTC, e.g.
// 2026-12-15T19:20:03+08:00, optionally with milliseconds.
std::string iso8601(std::chrono::system_clock::time_point time, bool with_milliseconds);

// A data file whose header cannot take a row: a cell would have no column
// to go into (a spreadsheet re-saved it with ";" between cells, or renamed
// or dropped columns). Nothing of the row is in the file.
class TrialFileUnfit : public LogWriteError {
public:
    using LogWriteError::LogWriteError;
};

// Why the existing data file at `path` cannot take rows like `row`, with
// every cell filled; nothing if it can, or if it is new, empty or cannot be
// read (then its writes tell).
std::optional<std::string> trial_file_misfit(const std::string& path, const TrialRow& row);
std::optional<std::string> trial_file_misfit(const std::string& path, const TrialCells& cells);

// The file that takes rows in place of `path`: "<name>-2<.ext>" beside it,
// or -3 and on, the first that is new or whose header takes them.
std::string trial_file_beside(const std::string& path, const TrialRow& row);
// The n-th of those: "<name>-<n><.ext>" beside `path`.
std::string trial_file_numbered(const std::string& path, int n);
std::string trial_file_beside(const std::string& path, const TrialCells& cells);

// Appends one whole row to `path` (UTF-8 name), with the header first when
// the file does not exist yet or is empty (decided under the file's lock),
// and under the file's own header otherwise; opened, appended and closed at
// once. Throws TrialFileUnfit when that header has no place for one of the
// row's cells, LogWriteError naming the file when the row is not in it for
// another reason, and LogCloseError when it is but closing the file failed.
void write_trial(const std::string& path, const TrialRow& row);
void write_trial(const std::string& path, const TrialCells& cells);

// The data file's reader, beside its writer. A data file that cannot be
// read: what() names the file and, where there is one, the line.
class TrialFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row read back: where it starts in the file and its cells, trimmed,
// under their column names as its header names them (the item list's
// further columns too); what other_columns holds is brought out under its
// own names, after the row's own cells, unless the row has a cell of that
// name already. `identity` is the same for two copies of one row whatever
// the order of their files' columns.
struct ReadTrialRow {
    std::size_t line = 0;
    TrialCells cells;
    std::string identity;

    // The cell of column `name`, or an empty one.
    std::string_view cell(std::string_view name) const;
};

// What a spreadsheet made of a data file it saved again, seen at its start:
// the header's cells split by ";" (Excel and LibreOffice where the decimal
// mark is a comma) or by tabs, or the text turned into UTF-16 ("Unicode
// Text"). Nothing where the file starts as the program writes it.
std::optional<std::string> spreadsheet_save(std::string_view content);

// Reads the rows of a data file by their header's column names, so that
// files written before a column existed, or with columns this reader does
// not know, read alike; a header row further down (files of different
// versions put together) names the columns from there on. Throws
// TrialFileError naming `file` and the line for text that is not such a
// file. A row with fewer cells than its header was cut short by a session
// that ended while writing it (a kill, a power cut): where `cut_short` is
// given, it is left out and its line added there; else it is an error.
std::vector<ReadTrialRow> read_trial_file(std::string_view content, const std::string& file,
                                          std::vector<std::size_t>* cut_short = nullptr);

// How rows wait beside the data file that refused them: a CSV file as the
// data file is, with the first row's header (see trial_row_line for the
// others), read back as each row's cells under that header.
WaitingForm<TrialCells> waiting_rows();

}  // namespace tovrin::taskfiles
