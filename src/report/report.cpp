/*
 * Turns per-trial data files into one HTML page and tells the console what went into it.
 * run_report drives the work: it resolves the command line's paths to a list of data files, parses
 * each one, drops rows that an earlier file already holds, fills in missing names from the item
 * lists and gathers everything in a ReportInput. report_html then builds the whole page as a
 * string, passing it by reference through the section functions, which append to it in page order.
 * Only when that string is complete does write_report touch the disk. Problems with single files
 * collect in left_out and do not stop the rest, while an exception that reaches run_report's outer
 * catch ends the run with code 2.
 */
#include "report/report.hpp"

#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "bysnr.hpp"
#include "markup.hpp"
#include "plots.hpp"
#include "summary.hpp"
#include "support/text.hpp"
#include "tracks.hpp"
#include "support/utf8_path.hpp"
#include "taskfiles/fileio.hpp"
#include "taskfiles/itemlist.hpp"
#include "taskfiles/trialfile.hpp"

namespace tovrin::report {
namespace {

// folder_files looks for this exact name, and number_beside spells out the same stem for the
// numbered files beside it. The two have to change together, as do the messages that quote the
// name.
constexpr const char* data_file_name = "selkar_trials.csv";
constexpr const char* report_file_name = "selkar_report.html";

// One decimal and no unit: callers add " ms" themselves, or leave it to a table heading.
std::string ms(double value)
{
    return fixed(value, 1);
}

// Only exactly one row takes the singular, so zero reads "0 rows".
std::string rows_text(std::size_t rows)
{
    return std::to_string(rows) + (rows == 1 ? " row" : " rows");
}

// One decimal, so 2 of 3 gives "66.7%". A whole of zero gives a dash instead, which keeps 0/0 from
// being printed as a number and tells "no responses" apart from "0.0%", none of them correct.
std::string percent(std::size_t part, std::size_t whole)
{
    if (whole == 0)
        return "–";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// "2026-12-15T19:20:03+08:00" as "2026-12-15 19:20:03 (UTC+08:00)".
std::string session_time(const std::string& session)
{
    if (session.empty())
        return "an unrecorded time";
    // The fixed offsets hold only for this 25-character form: date in 0 to 9, "T" at 10, time in
    // 11 to 18, UTC offset from 19. Text of another length or shape is passed on unchanged rather
    // than cut in the wrong places. The result is not escaped here; report_html does that.
    if (session.size() == 25 && session[10] == 'T')
        return session.substr(0, 10) + " " + session.substr(11, 8) + " (UTC" + session.substr(19) + ")";
    return session;
}

// Embeds the plot in the page as a base64 data URI, so the image needs no file of its own beside
// the report. The height is asked of the same histogram that is drawn, which keeps the tag's
// proportions in step with the SVG.
std::string svg_image(const Histogram& histogram, const std::string& description)
{
    const std::string svg = histogram_svg(histogram);
    // fromRawData does not copy, so the QByteArray points into svg, which has to stay alive and
    // unchanged until toBase64 has made its own array.
    const QByteArray base64 = QByteArray::fromRawData(svg.data(), static_cast<qsizetype>(svg.size())).toBase64();
    return "<img class=\"plot\" width=\"" + std::to_string(plot_width) + "\" height=\"" +
           std::to_string(histogram_height(histogram)) + "\" alt=\"" + escaped(description) +
           "\" src=\"data:image/svg+xml;base64," + base64.toStdString() + "\">\n";
}

// Where spread_of gives nothing the answer is the word "none", which still reads properly in the
// callers' sentences, as in "Correct: none. Incorrect: median ...".
std::string spread_text(const std::vector<double>& values)
{
    const auto spread = spread_of(values);
    if (!spread)
        return "none";
    return "median " + ms(spread->median) + " ms, interquartile range " + ms(spread->lower_quartile) +
           "–" + ms(spread->upper_quartile) + " ms (n = " + std::to_string(spread->count) + ")";
}

// Neither text is escaped here. The callers pass fixed wording and formatted numbers; a value that
// comes from a data file would have to go through escaped() first.
void row(std::string& html, const std::string& what, const std::string& value)
{
    html += "<tr><th scope=\"row\">" + what + "</th><td>" + value + "</td></tr>\n";
}

// Appends one session's counts. Rows that are zero still appear, so that sessions can be compared
// line by line, apart from the two rare ones below that have their own condition.
void results_section(std::string& html, const SessionSummary& s)
{
    html += "<h3>Results</h3>\n<table class=\"figures\">\n";
    row(html, "Presses of a picture", std::to_string(s.presses));
    row(html, "Scored responses (first press with the pictures shown)", std::to_string(s.first_seen));
    // The percentage is taken over the scored responses, not over all presses: with 50 presses, 40
    // of them scored and 30 of those correct, it reads "30 of 40 (75.0%)".
    row(html, "Correct", std::to_string(s.first_seen_correct) + " of " + std::to_string(s.first_seen) +
                             " (" + percent(s.first_seen_correct, s.first_seen) + ")");
    row(html, "Not scored: pressed before the pictures were up", std::to_string(s.before_pictures));
    row(html, "Not scored: pressed on the placeholders after an earlier press",
        std::to_string(s.on_placeholders));
    row(html, "Not scored: pressed after the presentation failed", std::to_string(s.after_failure));
    // Rare (a log line that the Windows code page cannot hold): shown only where it happened.
    if (s.not_logged > 0)
        row(html, "Not scored: its log line could never be written", std::to_string(s.not_logged));
    row(html, "Presentations without a press", std::to_string(s.no_response));
    // Only where the window closed during one.
    if (s.interrupted > 0)
        row(html, "Presentations interrupted: the window closed before the pictures came up",
            std::to_string(s.interrupted));
    row(html, "Presentations that failed", std::to_string(s.failed.size()));
    html += "</table>\n";
    // Practice gets a sentence of its own only if there was a press in it, with its percentage
    // again over the scored ones. Without a scored practice response percent() puts a dash there.
    if (s.practice_presses > 0)
        html += "<p>Practice items, kept out of these figures and of the reaction times: " +
                std::to_string(s.practice_presses) + (s.practice_presses == 1 ? " press, " : " presses, ") +
                std::to_string(s.practice_first_seen) + " scored, " + std::to_string(s.practice_correct) +
                " correct (" + percent(s.practice_correct, s.practice_first_seen) + ").</p>\n";
}

void reaction_section(std::string& html, const SessionSummary& s)
{
    html += "<h3>Reaction times</h3>\n";
    // The two lists are joined only for the overall spread and for the test for emptiness. The
    // histogram takes them apart again as two series.
    std::vector<double> all = s.rt_correct;
    all.insert(all.end(), s.rt_incorrect.begin(), s.rt_incorrect.end());
    if (all.empty()) {
        html += "<p>No scored response has a reaction time.</p>\n";
        return;
    }
    html += "<p>From the moment the four pictures were shown to the press, for scored responses: " +
            spread_text(all) + ".<br>Correct: " + spread_text(s.rt_correct) + ". Incorrect: " +
            spread_text(s.rt_incorrect) + ".</p>\n";
    // The last two values are the target line and its label. Reaction times have no target, so
    // they stay empty here, whereas timing_section fills them in for the sound's onset.
    Histogram histogram{"Reaction time (ms)", "Responses",
                        {{"Correct", s.rt_correct}, {"Incorrect", s.rt_incorrect}}, std::nullopt, ""};
    html += "<figure>" +
            svg_image(histogram, "Histogram of reaction times in ms, correct and incorrect responses apart") +
            "<figcaption>How many scored responses took how long, correct above and incorrect below."
            "</figcaption></figure>\n";
}

// What the timing test measured on this folder's PC: the one figure here
// that comes from outside the program.
std::string timing_test_text(const std::optional<taskfiles::TimingRow>& run)
{
    // Both returns of this function give finished HTML with tags in it, so timing_section appends
    // the text as it is. Escaping it there would show the tags to the reader.
    if (!run)
        return "No timing test was run in this folder: <code>tovrin --timing-test</code>, with the sound "
               "output led back into an input, measures what the program cannot see.";
    // The cells come from a CSV file and go into HTML, so each is escaped as it is fetched. The
    // lambda dereferences run, which is why it stands after the return for an absent run.
    const auto cell = [&](const char* column) { return escaped(taskfiles::cell_of(*run, column)); };
    return "The folder's latest timing test (<code>selkar_timing.csv</code>, " + cell("time") + ", " +
           cell("output_device") + ", " + cell("mode") + " mode): " + cell("verdict") + "; " + cell("heard") +
           " of " + cell("clicks") + " clicks heard back, their starts SD " + cell("sd_ms") +
           " ms, 99th percentile " + cell("p99_ms") + " ms, maximum " + cell("max_ms") + " ms against their targets; " +
           cell("underruns") + " underruns.";
}

// Appends the verdict, the explanation with the folder's timing test, then the plots and the table
// of failures. The timing test belongs to the folder and not to the session, so every session on
// the page shows the same one.
void timing_section(std::string& html, const SessionSummary& s, const std::optional<taskfiles::TimingRow>& run)
{
    html += "<h3>Timing health</h3>\n<p class=\"verdict\"><strong>" + escaped(timing_verdict(s)) +
            "</strong></p>\n";
    html += "<p>This verdict is the program's own estimate, from the sound device's clock as the device "
            "reported it. " +
            timing_test_text(run) + "</p>\n";
    // The spread serves only as the condition: with no onset times the list and its histogram are
    // left out together, so the <ul> opened here is also closed inside this block.
    if (const auto onset = spread_of(s.onset_ms)) {
        const std::size_t on_time = s.presentations - s.late_starts - s.early_starts;
        html += "<ul>\n<li>Press of Next to the sound's start: " + spread_text(s.onset_ms) +
                "; the aim is 1000 ms. " + std::to_string(on_time) + " of " +
                std::to_string(s.presentations) + " sounds started within 1 ms of it.</li>\n";
        html += "<li>Late starts (more than 1 ms late): " + std::to_string(s.late_starts) +
                ". Early starts (more than 1 ms early): " + std::to_string(s.early_starts) + ".</li>\n";
        html += "<li>Sounds that broke up (the sound device ran out of samples while playing): " +
                std::to_string(s.broken_up) + ", with " + std::to_string(s.break_ups) +
                " break-ups in all.</li>\n";
        html += "<li>Sound's end to the pictures shown: " + spread_text(s.pictures_ms) + ".</li>\n</ul>\n";
        Histogram histogram{"Press of Next to the sound's first sample (ms)", "Presentations",
                            {{"Sound start", s.onset_ms}}, onset_target_ms, "aim: 1000 ms"};
        html += "<figure>" + svg_image(histogram, "Histogram of sound start times in ms after the press of Next") +
                "<figcaption>When each sound started after the press of Next; the dashed line is "
                "the aim of 1000 ms.</figcaption></figure>\n";
    }
    // Tested apart from the onset times, so a session that has only picture times still gets this
    // plot.
    if (!s.pictures_ms.empty()) {
        Histogram histogram{"Sound's last sample to the pictures shown (ms)", "Presentations",
                            {{"Pictures shown", s.pictures_ms}}, std::nullopt, ""};
        html += "<figure>" +
                svg_image(histogram, "Histogram of the time from the sound's end to the pictures, in ms") +
                "<figcaption>How long after each sound's end the four pictures were shown.</figcaption>"
                "</figure>\n";
    }
    if (!s.failed.empty()) {
        html += "<table class=\"list\">\n<caption>Presentations that failed</caption>\n"
                "<tr><th>Presentation</th><th>Item</th><th>Why</th></tr>\n";
        // A failure without a presentation number leaves its first cell empty. Item and reason are
        // data and are escaped; the number needs no escaping.
        for (const FailedPresentation& failure : s.failed)
            html += "<tr><td>" + (failure.presentation ? std::to_string(*failure.presentation) : "") +
                    "</td><td>" + escaped(failure.item) + "</td><td>" + escaped(failure.reason) +
                    "</td></tr>\n";
        html += "</table>\n";
    }
}

// Appends one table for each condition column, in the order that the caller's tables come in. An
// empty list still gives the heading and a sentence saying what would count as a condition, so a
// reader can tell why there is no table.
void conditions_section(std::string& html, const std::vector<ConditionTable>& tables)
{
    html += "<section class=\"conditions\">\n<h2>By condition, over all sessions read</h2>\n";
    if (tables.empty()) {
        html += "<p>No column of the item list splits the responses into conditions (a column besides "
                "<code>practice</code> with 2 to " +
                std::to_string(most_condition_values) + " different values, none of them a file name).</p>\n"
                                                        "</section>\n";
        // The section has been closed in the text above, so this early return leaves balanced tags
        // just as the normal end does.
        return;
    }
    html += "<p>The scored responses by each column of the item list that holds 2 to " +
            std::to_string(most_condition_values) +
            " different values (none of them a file name), for each subject; practice items are left out. "
            "Reaction times are medians.</p>\n";
    for (const ConditionTable& table : tables) {
        html += "<table class=\"list\">\n<caption>By <code>" + escaped(table.column) +
                "</code></caption>\n<tr><th>Subject</th><th>" + escaped(table.column) +
                "</th><th>Scored responses</th><th>Correct</th><th>% correct</th><th>Median RT (ms)</th>"
                "<th>Median RT, correct (ms)</th></tr>\n";
        for (const ConditionFigures& figures : table.rows) {
            // A median can be absent even in a row that has responses, for instance the one for
            // correct responses when none was correct; a dash stands for it.
            const auto median = [](const std::optional<double>& value) { return value ? ms(*value) : "–"; };
            // The summary row is recognised by its flag and not by a subject's name, so a subject
            // who happens to be called "All subjects" keeps an ordinary row. An empty condition
            // value is written out as "(empty)", since a blank cell would look like a missing one.
            html += "<tr><td>" +
                    (figures.all_subjects ? std::string("<em>All subjects</em>") : escaped(figures.subject)) +
                    "</td><td>" + (figures.value.empty() ? std::string("<em>(empty)</em>") : escaped(figures.value)) +
                    "</td><td class=\"n\">" + std::to_string(figures.first_seen) + "</td><td class=\"n\">" +
                    std::to_string(figures.correct) + "</td><td class=\"n\">" +
                    percent(figures.correct, figures.first_seen) + "</td><td class=\"n\">" +
                    median(figures.median_rt) + "</td><td class=\"n\">" + median(figures.median_rt_correct) +
                    "</td></tr>\n";
        }
        html += "</table>\n";
    }
    html += "</section>\n";
}

// Appends the table of items in the order given. Nothing is sorted here, so the "hardest first"
// promised in the text rests on what summarize_items returns.
void items_section(std::string& html, const std::vector<ItemSummary>& items)
{
    // Item numbers can recur in different lists. The column naming the list is therefore added as
    // soon as two lists occur, and the header and every row test the same flag so that their cells
    // line up.
    std::set<std::string> lists;
    for (const ItemSummary& item : items)
        lists.insert(item.item_list);
    const bool several_lists = lists.size() > 1;
    html += "<section class=\"items\">\n<h2>Items, over all sessions read</h2>\n"
            "<p>Percent correct of the scored responses to each item, hardest first.</p>\n"
            "<table class=\"list\">\n<tr>";
    if (several_lists)
        html += "<th>Item list</th>";
    html += "<th>Item</th><th>Sound</th><th>Correct picture</th><th>Scored responses</th>"
            "<th>Correct</th><th>% correct</th><th>Most chosen wrong picture (times)</th></tr>\n";
    for (const ItemSummary& item : items) {
        html += "<tr>";
        if (several_lists)
            html += "<td>" + escaped(item.item_list) + "</td>";
        html += "<td>" + escaped(item.item) + "</td><td class=\"file\">" + escaped(item.sound) +
                "</td><td class=\"file\">" + escaped(item.target_picture) + "</td><td class=\"n\">" +
                std::to_string(item.first_seen) +
                "</td><td class=\"n\">" + std::to_string(item.correct) + "</td><td class=\"n\">" +
                percent(item.correct, item.first_seen) + "</td><td>" +
                (item.most_chosen_wrong.empty()
                     ? std::string("–")
                     : escaped(item.most_chosen_wrong) + " (" + std::to_string(item.most_chosen_wrong_count) + ")") +
                "</td></tr>\n";
    }
    html += "</table>\n</section>\n";
}

// Goes into the page's head as it stands. The selectors have to match the class names that the
// section functions write, such as "figures", "n", "file" and "note". In print each large section
// starts a new page, while figures, table rows and list items are kept from being split across
// two.
constexpr const char* style = R"(<style>
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 11pt; color: #000; background: #fff;
       max-width: 180mm; margin: 1em auto; padding: 0 1em; line-height: 1.35; }
h1 { font-size: 18pt; margin-bottom: 0.2em; }
h2 { font-size: 14pt; border-bottom: 1px solid #000; margin-top: 1.6em; }
h3 { font-size: 12pt; margin-bottom: 0.3em; }
table { border-collapse: collapse; margin: 0.4em 0; }
th, td { border: 1px solid #777; padding: 2px 6px; text-align: left; vertical-align: top; }
table.figures th { font-weight: normal; }
td.n { text-align: right; }
td.file { white-space: nowrap; }
caption { text-align: left; font-weight: bold; padding: 0.2em 0; }
figure { margin: 0.6em 0; break-inside: avoid; }
figcaption { font-size: 9.5pt; }
img.plot { display: block; max-width: 100%; height: auto; }
p.verdict { font-size: 12pt; }
.note { border: 1px solid #000; padding: 0.3em 0.6em; }
@page { size: A4; margin: 15mm; }
@media print {
  body { max-width: none; margin: 0; padding: 0; font-size: 10pt; }
  section.session, section.conditions, section.snr, section.tracks, section.items { break-before: page; }
  tr, li { break-inside: avoid; }
}
</style>
)";

}  // namespace

// Builds the page from its input alone, apart from the current time that it prints, and writes no
// file. The sessions appear in the order that summarize_sessions gives them; the tables after them
// run over all trials together.
std::string report_html(const ReportInput& input)
{
    const std::vector<SessionSummary> sessions = summarize_sessions(input.trials);
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Session report: " + escaped(input.source) + "</title>\n" + style +
                       "</head>\n<body>\n<h1>Session report</h1>\n";
    std::string from;
    for (std::size_t i = 0; i < input.files.size(); ++i) {
        const SourceFile& file = input.files[i];
        // The separator depends on the position: nothing before the first name, " and " before the
        // last, a comma before the others. Three files give "a, b and c", two give "a and b".
        from += std::string(i == 0 ? "" : i + 1 == input.files.size() ? " and " : ", ") + "<code>" +
                escaped(file.name) + "</code>";
        // A single file without repeats needs no count of its own, since the total that follows
        // says the same. Otherwise 40 rows kept and 10 repeated read "(40 rows; 10 rows more that
        // an earlier file holds too, counted once)".
        if (input.files.size() > 1 || file.repeated > 0)
            from += " (" + rows_text(file.rows) +
                    (file.repeated > 0
                         ? "; " + rows_text(file.repeated) + " more that an earlier file holds too, counted once"
                         : std::string()) +
                    ")";
    }
    // An input that lists no files still gets a source named, from the same text as the page's
    // title.
    if (input.files.empty())
        from = "<code>" + escaped(input.source) + "</code>";
    html += "<p>From " + from + ": " + rows_text(input.trials.size()) + ", " + std::to_string(sessions.size()) +
            (sessions.size() == 1 ? " session" : " sessions") +
            " (a session is one run of the program with one subject ID), newest first. "
            "Made by tovrin " TOVRIN_VERSION " on " +
            taskfiles::iso8601(std::chrono::system_clock::now(), false) + ".</p>\n"
            "<p>A <em>scored response</em> is the subject's first press of a picture after the four "
            "pictures were shown. Presses made before the pictures were up (during the pause or the "
            "sound), on the placeholders after an earlier press, or after a failed presentation are "
            "counted but not scored, as an analysis drops them.</p>\n";
    for (const std::string& file : input.left_out)
        html += "<p class=\"note\"><strong>Not in this report:</strong> " + escaped(file) + "</p>\n";
    for (const std::string& note : input.notes)
        html += "<p class=\"note\">" + escaped(note) + "</p>\n";
    if (input.trials.empty())
        html += "<p>The file holds no trials yet.</p>\n";
    for (const SessionSummary& s : sessions) {
        html += "<section class=\"session\">\n<h2>Session of " + escaped(session_time(s.session)) +
                ", subject " + (s.subject.empty() ? std::string("(no ID set)") : "“" + escaped(s.subject) + "”") +
                "</h2>\n<p>Item list: <code>" + escaped(s.item_list) + "</code></p>\n";
        if (!s.settings.empty())
            html += "<p>Settings (tovrin.ini): <code>" + escaped(s.settings) + "</code></p>\n";
        results_section(html, s);
        reaction_section(html, s);
        timing_section(html, s, input.timing_test);
        html += "</section>\n";
    }
    // Without trials these sections would be headings over nothing, so the page ends after the
    // note that there are none yet.
    if (!input.trials.empty()) {
        conditions_section(html, summarize_conditions(input.trials));
        html += snr_section_html(summarize_by_snr(input.trials));
        html += tracks_section_html(summarize_tracks(input.trials));
        items_section(html, summarize_items(input.trials));
    }
    return html + "</body>\n</html>\n";
}

namespace {

// Fills in sound and picture names from the item lists for rows that lack
// them (failed draws, files of older versions); a list that cannot be read
// becomes a note, since the report stands without it.
void label_from_item_lists(const std::filesystem::path& dir, std::vector<Trial>& trials,
                           std::vector<std::string>& notes)
{
    // The outer key is the list's name as the trial gives it, the inner key the item number in
    // text form. The map lives for one call, because the same name in another data file's folder
    // can mean another list.
    std::map<std::string, std::map<std::string, taskfiles::Item>> lists;
    for (Trial& trial : trials) {
        // Looking up needs both an item number and a list name, and is worth doing only if the
        // sound or the answer is missing. Rows that are already complete never cause a list to be
        // opened.
        if (trial.item.empty() || (!trial.sound.empty() && !trial.answer.empty()) || trial.item_list.empty())
            continue;
        // The entry is made, empty, before the list is read. A list that fails to read therefore
        // stays in the map as an empty one, so later trials find nothing in it and do not try the
        // file again.
        auto [found, is_new] = lists.try_emplace(trial.item_list);
        if (is_new) {
            const std::filesystem::path list = dir / utf8_path(trial.item_list);
            try {
                // Rows without an "itemno" are passed over, and of two rows with the same number
                // the first stays, as emplace does not overwrite. Moving the item in the same call
                // is in order: text_form has made the key before emplace takes the item's
                // contents.
                for (taskfiles::Item& item : taskfiles::read_item_list(path_utf8(list)))
                    if (const auto number = item.find("itemno"); number != item.end())
                        found->second.emplace(taskfiles::text_form(number->second), std::move(item));
            } catch (const std::exception& error) {
                // Said once, though several data files name the list.
                const std::string note = "Some items are named by number only: the item list could not be read (" +
                                         std::string(error.what()) + ").";
                if (std::find(notes.begin(), notes.end(), note) == notes.end())
                    notes.push_back(note);
            }
        }
        const auto item = found->second.find(trial.item);
        if (item == found->second.end())
            continue;
        // A column that the list lacks gives an empty string, so the field stays empty as it was.
        const auto cell = [&](const char* name) {
            const auto at = item->second.find(name);
            return at == item->second.end() ? std::string() : taskfiles::text_form(at->second);
        };
        if (trial.sound.empty())
            trial.sound = cell("wavfile");
        // The four pictures are filled in together with the answer and only when it is missing. A
        // row that recorded its answer keeps the pictures it has, even if the list has changed
        // since.
        if (trial.answer.empty()) {
            trial.answer = cell("ans");
            for (std::size_t k = 0; k < 4; ++k)
                trial.pictures[k] = cell(("choice" + std::to_string(k + 1)).c_str());
        }
    }
}

void write_report(const std::filesystem::path& path, const std::string& html)
{
    // Written beside and renamed, so that a report that cannot be written
    // whole leaves the last one as it was.
    std::filesystem::path partial = path;
    // The suffix is added to the full name, "selkar_report.html.partial", so the file lies in the
    // target's own folder and the rename need not cross from one file system to another.
    partial += ".partial";
    {
        // Binary mode keeps the line ends as they are in the string on Windows too, and truncation
        // discards what an interrupted run may have left under this name.
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file.write(html.data(), static_cast<std::streamsize>(html.size()));
        // Closed by hand because the last buffered bytes are written only now. A full disk may
        // show up first at this point, and the destructor would not report it.
        file.close();
        if (!file) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            throw ReportError(path_utf8(path) + ": cannot be written: " +
                              taskfiles::system_reason(errno));
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
        std::filesystem::remove(partial, error);
        throw ReportError(path_utf8(path) + ": cannot be written: " + error.message());
    }
}

// Said after the reason of a data file that a spreadsheet seems to have
// saved again: what to do to have its rows back in the report.
constexpr const char* spreadsheet_advice =
    ". Such a save may also have changed numbers, dates and IDs in it. To have its rows in the report, put "
    "back a copy of the file from before the spreadsheet saved it, or save it from the spreadsheet again as CSV UTF-8 with \",\" between cells (in LibreOffice: File > Save "
    "As, Text CSV, field delimiter \",\"), then run tovrin --report again. A session that finds the file so "
    "writes its rows beside it, to selkar_trials-2.csv (or -3, ...), which the report of the folder reads.";

// "1 row cut short ... (line 4) left out" or "2 rows cut short ... (lines 4, 9) left out".
std::string cut_short_text(const std::vector<std::size_t>& lines)
{
    // The caller leaves out files without such rows, so lines holds at least one number. The text
    // has no full stop at its end, because it is used both as a note, where one is added, and
    // inside the console's brackets.
    const bool one = lines.size() == 1;
    std::string text = std::to_string(lines.size()) + (one ? " row" : " rows") +
                       " cut short by a session that ended while writing (line" + (one ? "" : "s");
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? " " : ", ") + std::to_string(lines[i]);
    return text + ") left out";
}

// A folder or a data file as the command line names it.
struct Argument {
    // Empty for the working directory, so code that asks the file system about it puts "." in its
    // place first.
    std::filesystem::path path;
    bool is_folder = false;
    std::filesystem::path folder;  // the folder itself, or the file's
};

std::vector<Argument> arguments_of(const std::vector<std::string>& paths)
{
    std::vector<Argument> arguments;
    // No paths at all mean the working directory, so the result always has at least one element.
    // report_path relies on that when it takes the first.
    for (const std::string& given : paths.empty() ? std::vector<std::string>{"."} : paths) {
        // The working directory goes unnamed, so that messages read "selkar_trials.csv".
        const std::filesystem::path path = given == "." ? std::filesystem::path() : utf8_path(given);
        std::error_code error;
        const std::filesystem::path here = path.empty() ? std::filesystem::path(".") : path;
        // A name that is neither is taken for a folder, unless it reads as a CSV file's.
        bool is_folder = std::filesystem::is_directory(here, error);
        // A missing "results" thus counts as a folder and a missing "old.CSV" as a file, and each
        // later gets the message that fits it. The extension is lowered first so that its case
        // does not matter.
        if (!is_folder && !std::filesystem::exists(here, error)) {
            std::string extension = path_utf8(path.extension());
            // The parameter is unsigned char because tolower is undefined for negative values,
            // which a plain char can hold for the bytes of non-ASCII UTF-8.
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            is_folder = extension != ".csv";
        }
        // For a bare file name parent_path() is empty, which again stands for the working
        // directory.
        arguments.push_back({path, is_folder, is_folder ? path : path.parent_path()});
    }
    return arguments;
}

// The same file or folder however it was named, so that one named twice
// counts once.
std::string identity_of(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path here = path.empty() ? std::filesystem::path(".") : path;
    // weakly_canonical also accepts a path whose end does not exist, so missing files can be
    // compared too. If it fails, the absolute path with its dots resolved in the text takes its
    // place, without following links.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(here, error);
    return path_utf8(error ? std::filesystem::absolute(here, error).lexically_normal() : canonical);
}

// "selkar_trials-N.csv": N's digits without leading zeros; nothing for any other name.
std::optional<std::string> number_beside(std::string_view name)
{
    constexpr std::string_view start = "selkar_trials-";
    constexpr std::string_view end = ".csv";
    // The length test demands at least one character between the two ends: "selkar_trials-.csv"
    // has exactly 14 + 4 characters and is refused. It also keeps the subtraction below from going
    // under zero.
    if (name.size() <= start.size() + end.size() || !name.starts_with(start) || !name.ends_with(end))
        return std::nullopt;
    std::string_view digits = name.substr(start.size(), name.size() - start.size() - end.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // One digit always stays, so "007" becomes "7" and "000" becomes "0". The number remains text,
    // so no count of digits can overflow, and without leading zeros folder_files can sort by
    // length.
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return std::string(digits);
}

struct DataFile {
    std::filesystem::path path;
    std::string name;              // as messages and the page name it
    std::filesystem::path folder;  // where its item lists and timing test are
    // run_report checks that a file exists only when this is false, as a listed one has just been
    // seen on disk.
    bool in_folder = false;        // found in a folder's listing, rather than named
};

// A folder's data files: selkar_trials.csv, then selkar_trials-2.csv, -3 ...
// (the files that its sessions wrote beside it) by their number.
void folder_files(const std::filesystem::path& dir, std::vector<DataFile>& files, std::vector<std::string>& left_out)
{
    const std::filesystem::path main = dir / data_file_name;
    std::error_code error;
    // files may already hold those of earlier arguments. Comparing with this count tells whether
    // this folder added any.
    const std::size_t before = files.size();
    if (std::filesystem::is_regular_file(main, error))
        files.push_back({main, path_utf8(main), dir, true});
    std::vector<std::pair<std::string, std::filesystem::path>> numbered;
    std::filesystem::directory_iterator entries(dir.empty() ? std::filesystem::path(".") : dir, error);
    // Kept now, because increment() in the loop writes to the same error.
    const bool listed = !error;
    for (; listed && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error)
            break;
        const std::filesystem::path name = entries->path().filename();
        std::error_code kind;
        // A directory with a matching name is not a data file and is skipped. The path is built
        // from dir instead of taken from the entry, so that in the working directory the name
        // reads without a leading "./".
        if (const auto number = number_beside(path_utf8(name)); number && entries->is_regular_file(kind))
            numbered.emplace_back(*number, dir / name);
    }
    // By number, however many digits: -10 after -9.
    std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) {
        // Without leading zeros the shorter text is the smaller number, and texts of equal length
        // compare as their numbers do: "9" before "10", "10" before "12". Files such as -2 and -02
        // share a number, so their paths decide and the order stays the same from run to run.
        if (a.first.size() != b.first.size())
            return a.first.size() < b.first.size();
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    for (const auto& [number, path] : numbered)
        files.push_back({path, path_utf8(path), dir, true});
    // A separate code, so that the test below does not overwrite error, whose message is still to
    // be told.
    std::error_code ignored;
    // A folder that exists but cannot be listed is reported as such, even if its main file was
    // found and will be read. A path that is no folder falls through to the second message.
    if (!listed && std::filesystem::is_directory(dir.empty() ? std::filesystem::path(".") : dir, ignored))
        left_out.push_back(path_utf8(dir.empty() ? std::filesystem::path(".") : dir) +
                           ": the folder cannot be read: " + error.message());
    else if (files.size() == before)
        left_out.push_back("no per-trial data file: " + path_utf8(main) +
                           " does not exist (a session writes it beside the response log at its first trial)");
}

// The data files that `paths` name, in order, each once.
std::vector<DataFile> data_files(const std::vector<std::string>& paths, std::vector<std::string>& left_out)
{
    std::vector<DataFile> files;
    for (const Argument& argument : arguments_of(paths)) {
        if (argument.is_folder)
            folder_files(argument.path, files, left_out);
        else
            files.push_back({argument.path, path_utf8(argument.path), argument.folder, false});
    }
    // insert() tells whether the identity is new, so the first mention of a file wins and keeps
    // its place in the order and the name it was given by. That order matters later, since
    // repeated rows are credited to the earlier file.
    std::set<std::string> seen;
    std::vector<DataFile> once;
    for (DataFile& file : files)
        if (seen.insert(identity_of(file.path)).second)
            once.push_back(std::move(file));
    return once;
}

// selkar_report.html in the folder of the data files, or in the working
// directory where they lie in several.
std::filesystem::path report_path(const std::vector<std::string>& paths)
{
    const std::vector<Argument> arguments = arguments_of(paths);
    // Folders are compared by identity, not by spelling, so "data" and "data/selkar_trials-2.csv"
    // count as one folder and the report goes there. As soon as one differs, the bare file name is
    // returned, which means the working directory.
    const std::string first = identity_of(arguments.front().folder);
    for (const Argument& argument : arguments)
        if (identity_of(argument.folder) != first)
            return report_file_name;
    return arguments.front().folder / report_file_name;
}

}  // namespace

// Returns 0 when everything named is in the report, 1 when the report was written but something
// was left out, and 2 when none was written. In the last case an earlier report stays as it was.
int run_report(const ReportOptions& options, std::ostream& out, std::ostream& err)
{
    // The files that could not be read are told once the report is written,
    // or with what stopped it.
    std::vector<std::string> left_out;
    try {
        const std::vector<DataFile> listed = data_files(options.paths, left_out);
        // Repeats are looked for only between files, so for a single one the cells are neither
        // collected nor compared.
        const bool several = listed.size() > 1;

        ReportInput input;
        std::unordered_set<std::string> earlier_rows;  // of the files read so far, by their cells
        std::vector<std::filesystem::path> folders;    // of the files read, in order, each once
        std::vector<std::string> cut_notes;
        for (const DataFile& file : listed) {
            std::error_code error;
            // Asked first so that a mistyped name is told as missing, instead of with the system's
            // reason for a failed read.
            if (!file.in_folder && !std::filesystem::exists(file.path, error)) {
                left_out.push_back(file.name + ": does not exist");
                continue;
            }
            const auto read = taskfiles::read_whole_file(file.path);
            if (read.error != 0) {
                left_out.push_back(file.name + ": cannot be read: " + taskfiles::system_reason(read.error));
                continue;
            }
            std::vector<std::size_t> cut_short;
            std::vector<std::string> cells;
            std::vector<Trial> trials;
            // Caught for each file, so one that cannot be parsed is left out with its reason and
            // the others still count. Exceptions of other types go to the outer catch and end the
            // run.
            try {
                trials = parse_trials(read.content, file.name, &cut_short, several ? &cells : nullptr);
            } catch (const ReportError& unreadable) {
                std::string why = unreadable.what();
                if (taskfiles::spreadsheet_save(read.content))
                    why += spreadsheet_advice;
                left_out.push_back(why);
                continue;
            }
            // Comes before the trials are moved out below, and uses the file's own folder, because
            // item list names are resolved against it.
            label_from_item_lists(file.folder, trials, input.notes);
            SourceFile source{file.name, 0, 0};
            // cells[i] has to belong to trials[i], so nothing may add, drop or reorder trials
            // between the parsing and this loop.
            for (std::size_t i = 0; i < trials.size(); ++i) {
                // A copy of a row that an earlier file holds (rows put back by
                // hand, a file named twice over a copy) counts once.
                if (several && earlier_rows.contains(cells[i])) {
                    ++source.repeated;
                    continue;
                }
                input.trials.push_back(std::move(trials[i]));
                ++source.rows;
            }
            // Added only after the whole file has been gone through. Equal rows within one file
            // therefore all count, and only a row from an earlier file makes one a repeat. With 50
            // rows here, 10 of them in an earlier file, rows ends at 40 and repeated at 10.
            if (several)
                earlier_rows.insert(std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
            if (!cut_short.empty())
                cut_notes.push_back((several ? file.name + ": " : std::string()) + cut_short_text(cut_short));
            if (std::find(folders.begin(), folders.end(), file.folder) == folders.end())
                folders.push_back(file.folder);
            input.files.push_back(std::move(source));
        }
        // Every file that was not read has left a reason, and so has a folder without data files,
        // so there is at least one line to print here.
        if (input.files.empty()) {
            for (const std::string& why : left_out)
                err << "tovrin: " << why << '\n';
            return 2;
        }
        for (const SourceFile& file : input.files)
            input.source += (input.source.empty() ? "" : ", ") + file.name;
        // With data files of several folders, the first one's timing test.
        try {
            // folders has a first element at this point, because each file that reached
            // input.files also had its folder entered.
            input.timing_test = taskfiles::latest_timing_row(folders.front() / taskfiles::timing_file_name);
        } catch (const std::exception& unreadable) {
            // The report stands without it.
            input.notes.push_back(unreadable.what());
        }
        for (const std::string& note : cut_notes)
            input.notes.push_back(note + ".");
        // Copied and not moved, as the reasons are printed again after the report is written, or
        // in the catch.
        input.left_out = left_out;

        std::string told;
        for (const std::string& note : cut_notes)
            told += "; " + note;
        // Said on the console too, since the end box's score and the log leave them out.
        std::size_t not_logged = 0;
        for (const SessionSummary& s : summarize_sessions(input.trials))
            not_logged += s.not_logged;
        if (not_logged > 0)
            told += "; " + std::to_string(not_logged) +
                    (not_logged == 1 ? " response whose log line could never be written not scored"
                                     : " responses whose log line could never be written not scored");

        // The page is complete before the target is touched, so a failure while composing it
        // leaves the disk unchanged.
        const std::string html = report_html(input);
        const std::filesystem::path target = options.out ? utf8_path(*options.out) : report_path(options.paths);
        std::string rows;
        // One file without repeats reads "120 rows of selkar_trials.csv". Otherwise the total
        // comes first and the shares follow, as in "90 rows: 50 of a.csv, 40 of b.csv (and 10 that
        // an earlier file holds too)".
        if (input.files.size() == 1 && input.files.front().repeated == 0) {
            rows = rows_text(input.trials.size()) + " of " + input.source;
        } else {
            rows = rows_text(input.trials.size()) + ":";
            for (std::size_t i = 0; i < input.files.size(); ++i) {
                const SourceFile& file = input.files[i];
                rows += std::string(i == 0 ? " " : ", ") + std::to_string(file.rows) + " of " + file.name;
                if (file.repeated > 0)
                    rows += " (and " + std::to_string(file.repeated) + " that an earlier file holds too)";
            }
        }
        write_report(target, html);
        // Reached only if write_report did not throw, so this line appears only once the finished
        // file has its final name.
        out << "Wrote " << path_utf8(target) << " (" << rows << told << ")\n";
        for (const std::string& why : left_out)
            err << "tovrin: not in the report: " << why << '\n';
        return left_out.empty() ? 0 : 1;
    } catch (const std::exception& error) {
        for (const std::string& why : left_out)
            err << "tovrin: " << why << '\n';
        err << "tovrin: " << error.what() << '\n';
        return 2;
    }
}

}  // namespace tovrin::report
