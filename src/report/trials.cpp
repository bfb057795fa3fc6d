/*
 * Turns the text of a trial file into the report's Trial records, one for each row and in the
 * rows' order. parse_trials has taskfiles split the content into rows, and read_row fills a Trial
 * from each through a RowReader. An empty numeric cell becomes no value, while one that does not
 * read mostly throws a ReportError naming file, line and column. That error ends the whole parse,
 * so a caller gets every row or none. The practice methods work later, from the settings and list
 * columns stored here.
 */
#include "report/trials.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "taskfiles/itemlist.hpp"
#include "taskfiles/trialfile.hpp"

namespace tovrin::report {
namespace {

std::string where(const std::string& file, std::size_t line)
{
    return file + ": line " + std::to_string(line) + ": ";
}

// One row's cells as the report takes them, each named as the data file's
// own column list names it.
class RowReader {
public:
    RowReader(const taskfiles::ReadTrialRow& row, const std::string& file)
        : row_(row), file_(file)
    {
    }

    std::string text(std::string_view column) const { return std::string(row_.cell(column)); }

    std::optional<int> whole(std::string_view column) const
    {
        const std::string_view cell = row_.cell(column);
        if (cell.empty())
            return std::nullopt;
        int value = 0;
        // from_chars reports success for the part it could read, so the end is checked too: `12ms`
        // gives 12 with `ms` left over and is refused. A leading space or plus sign is refused as
        // well, and a number too large for int comes back as an error.
        const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
        if (error != std::errc() || end != cell.data() + cell.size())
            throw bad(column, cell, "a whole number");
        return value;
    }

    std::optional<double> milliseconds(std::string_view column) const
    {
        const std::string_view cell = row_.cell(column);
        if (cell.empty())
            return std::nullopt;
        double value = 0;
        // The fixed format reads `12.5` but leaves the exponent of `1e3` over, which refuses the
        // cell. from_chars also takes `inf` and `nan`, hence the test for a finite value. It
        // ignores the locale, so the decimal sign is a point everywhere.
        const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value,
                                                  std::chars_format::fixed);
        if (error != std::errc() || end != cell.data() + cell.size() || !std::isfinite(value))
            throw bad(column, cell, "a number of milliseconds");
        return value;
    }

    // Works as whole() does but in 64 bits, so 3000000000 still reads where int has 32.
    std::optional<std::int64_t> count(std::string_view column) const
    {
        const std::string_view cell = row_.cell(column);
        if (cell.empty())
            return std::nullopt;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
        if (error != std::errc() || end != cell.data() + cell.size())
            throw bad(column, cell, "a whole number");
        return value;
    }

    // A level or an SNR of the mix. A file begun before the mix had columns
    // may hold the item list's own column of that name, as written there
    // ("quiet", or any text): without the mix's level_unit beside it, a cell
    // that is no number is no reason to refuse the row.
    std::optional<double> mix_number(std::string_view column) const
    {
        const std::string_view cell = row_.cell(column);
        // `quiet` means no value even with a level_unit beside it, so it must be caught before the
        // refusal below.
        if (cell.empty() || cell == "quiet")
            return std::nullopt;
        double value = 0;
        const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value,
                                                  std::chars_format::fixed);
        if (error == std::errc() && end == cell.data() + cell.size() && std::isfinite(value))
            return value;
        if (row_.cell("level_unit").empty())
            return std::nullopt;
        throw bad(column, cell, "a number");
    }

    // The row's header has the column (an older file's may not).
    bool has(std::string_view column) const
    {
        // Compares names alone, so a column whose cell is empty still counts as present.
        return std::any_of(row_.cells.begin(), row_.cells.end(),
                           [&](const auto& cell) { return cell.first == column; });
    }

    // The item list's columns: whatever the program itself does not write.
    std::vector<std::pair<std::string, std::string>> list_cells() const
    {
        const std::vector<std::string>& own = taskfiles::trial_columns();
        std::vector<std::pair<std::string, std::string>> cells;
        for (const auto& [name, value] : row_.cells)
            if (std::find(own.begin(), own.end(), name) == own.end())
                cells.emplace_back(name, value);
        return cells;
    }

private:
    ReportError bad(std::string_view column, std::string_view cell, const char* expected) const
    {
        return ReportError(where(file_, row_.line) + "column `" + std::string(column) + "` holds `" +
                           std::string(cell) + "`, which is not " + expected);
    }

    // Both members are references: the row and the file name must outlive the reader, which
    // read_row keeps only for its own call.
    const taskfiles::ReadTrialRow& row_;
    const std::string& file_;
};

Trial read_row(const taskfiles::ReadTrialRow& read, const std::string& file)
{
    const RowReader row(read, file);
    Trial trial;
    trial.line = read.line;
    trial.session = row.text("session");
    trial.subject = row.text("subject");
    trial.item_list = row.text("item_list");
    trial.presentation = row.whole("presentation");
    trial.item = row.text("item");
    trial.sound = row.text("sound");
    // The columns count from 1 and the array from 0: k = 0 reads `picture1`, k = 3 reads
    // `picture4`.
    for (std::size_t k = 0; k < 4; ++k)
        trial.pictures[k] = row.text("picture" + std::to_string(k + 1));
    trial.answer = row.text("answer");
    trial.event = row.text("event");
    // The last two tests ask the half-filled trial itself, so whatever they read has to be set
    // above this point.
    if (trial.event != "response" && trial.event != "no response" && trial.event != "failed" &&
        trial.event != "interrupted" && !trial.is_track_end() && !trial.is_press_apart())
        throw ReportError(where(file, read.line) + "column `event` holds `" + trial.event +
                          "`, which is not `response`, `no response`, `failed`, `interrupted` or `track end`");
    trial.choice = row.whole("choice");
    trial.chosen_picture = row.text("chosen_picture");
    trial.correct = row.text("correct");
    trial.response_number = row.whole("response_number");
    trial.pictures_shown = row.text("pictures_shown");
    trial.rt_ms = row.milliseconds("rt_ms");
    trial.onset_ms = row.milliseconds("onset_ms");
    trial.sound_ms = row.milliseconds("sound_ms");
    trial.pictures_ms = row.milliseconds("pictures_ms");
    trial.underflows = row.whole("underflows");
    trial.reason = row.text("reason");
    // A file begun before onset_doubt_ms existed keeps it in other_columns,
    // where a number that does not read is no reason to refuse the row.
    try {
        // A throw comes before the assignment, so the field then keeps its initial value.
        trial.onset_doubt_ms = row.milliseconds("onset_doubt_ms");
    } catch (const ReportError&) {
    }
    trial.settings = row.text("settings");
    trial.snr_db = row.mix_number("snr_db");
    trial.speech_level_db = row.mix_number("speech_level_db");
    trial.masker_level_db = row.mix_number("masker_level_db");
    trial.level_unit = row.text("level_unit");
    trial.masker = row.text("masker");
    trial.masker_start_s = row.mix_number("masker_start_s");
    trial.ear = row.text("ear");
    trial.clipped_samples = row.count("clipped_samples");
    trial.calibration = row.text("calibration");
    // A file begun before the track's columns may hold the item list's own
    // columns of these names, which are then no track's.
    if (row.has("track_target")) {
        // track_target vouches for the whole group: without that column every field set here keeps
        // its initial value, even if the row has a `track` cell.
        trial.track = row.text("track");
        trial.track_trial = row.whole("track_trial");
        trial.step_db = row.mix_number("step_db");
        trial.direction = row.text("direction");
        // Only an exact `Y` counts; an empty cell, `y` or other text reads as false without an
        // error.
        trial.reversal = row.text("reversal") == "Y";
        trial.saturated = row.text("saturated") == "Y";
        trial.track_estimate_db = row.mix_number("track_estimate_db");
        trial.track_estimator = row.text("track_estimator");
        trial.track_next_db = row.mix_number("track_next_db");
        trial.track_sd_db = row.mix_number("track_sd_db");
        trial.track_target = row.text("track_target");
    }
    trial.list_columns = row.list_cells();
    return trial;
}

}  // namespace

bool Trial::practice_on() const
{
    // Each key comes once, its value in one spelling.
    std::string_view rest = settings;
    // Compares whole parts between semicolons, so `practice=only` does not match. For
    // `a=1;practice=on` the first pass sees `a=1` and drops four characters, and the second pass
    // matches.
    while (true) {
        const std::size_t end = rest.find(';');
        if (rest.substr(0, end) == "practice=on")
            return true;
        // Has to come before the cut below: npos + 1 wraps to 0, which would remove nothing and
        // loop forever.
        if (end == std::string_view::npos)
            return false;
        rest.remove_prefix(end + 1);
    }
}

// Takes both the setting and the item's own mark: with practice off, a marked item counts as an
// ordinary trial.
bool Trial::is_practice() const
{
    if (!practice_on())
        return false;
    const std::string* cell = list_cell(taskfiles::practice_column);
    return cell != nullptr && taskfiles::marks_practice(*cell);
}

std::vector<Trial> parse_trials(std::string_view content, const std::string& file,
                                std::vector<std::size_t>* cut_short, std::vector<std::string>* row_cells)
{
    std::vector<taskfiles::ReadTrialRow> rows;
    try {
        rows = taskfiles::read_trial_file(content, file, cut_short);
    } catch (const taskfiles::TrialFileError& error) {
        // Rethrown as ReportError, so callers meet one type for an unreadable file and for a bad
        // cell.
        throw ReportError(error.what());
    }
    std::vector<Trial> trials;
    trials.reserve(rows.size());
    for (const taskfiles::ReadTrialRow& row : rows) {
        trials.push_back(read_row(row, file));
        // Appended without clearing, so entry i belongs to trial i only if the caller's vector
        // came in empty. If a later row throws, the entries added so far stay.
        if (row_cells != nullptr)
            row_cells->push_back(row.identity);
    }
    return trials;
}

}  // namespace tovrin::report
