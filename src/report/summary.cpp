/*
 * Turns trial rows into the report's figures in three separate passes: by session and subject, by
 * item, and by the values of item list columns that split the responses into conditions. The
 * passes share helpers and constants but no state, so they can run in any order on the same rows.
 * Rows are grouped in maps keyed by name and then put in display order, with empty or unreadable
 * keys placed last. In the session pass the order of the tests decides which counter a row feeds,
 * and a presentation's times are taken once although several rows can repeat them. timing_verdict
 * puts the timing counts of that pass into words.
 */
#include "summary.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "support/text.hpp"
#include "taskfiles/itemlist.hpp"

namespace tovrin::report {
namespace {

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS" with an optional fraction and
// "Z" or "+hh:mm", so that sessions written under different offsets order
// by when they happened.
std::optional<long long> epoch_seconds(std::string_view text)
{
    // Reads exactly `length` characters from `at` as an int. from_chars needs no terminator, and
    // comparing its end with the field's end turns away a field such as "1x" that would otherwise
    // pass as 1.
    const auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        if (at + length > text.size())
            return std::nullopt;
        int value = 0;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, value);
        if (error != std::errc() || end != text.data() + at + length)
            return std::nullopt;
        return value;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text.size() < 19 ||
        text[10] != 'T')
        return std::nullopt;
    // Days from civil date (Howard Hinnant's algorithm).
    const int y = *year - (*month <= 2 ? 1 : 0);
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls last. For 1970-01-01 y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
    // 146097 + 135080 - 719468 gives day 0. The shift by 399 makes the division round down for
    // years below zero.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (*month + (*month > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
    long long seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second;
    // The fraction is stepped over and not added, so two times within the same second compare
    // equal here and the caller's second sort key has to separate them.
    std::size_t at = 19;
    while (at < text.size() && (text[at] == '.' || (text[at] >= '0' && text[at] <= '9')))
        ++at;
    // Local time runs ahead of UTC by a positive offset, so a plus is subtracted: 09:00:00+08:00
    // and 01:00:00Z give the same count. With "Z", no offset or an unreadable one, the time is
    // taken as UTC.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const auto offset_hours = number(at + 1, 2), offset_minutes = number(at + 4, 2);
        if (offset_hours && offset_minutes) {
            const long long offset = *offset_hours * 3600 + *offset_minutes * 60;
            seconds -= text[at] == '+' ? offset : -offset;
        }
    }
    return seconds;
}

// Interpolates between the two sorted values around position p * (n - 1). For 10, 20, 30, 40 and p
// = 0.25 the position is 0.75, which gives 10 + 0.75 * 10 = 17.5. The values must be sorted and
// not empty, since size() - 1 would wrap on an empty vector; spread_of sees to both.
double quantile(const std::vector<double>& sorted, double p)
{
    const double position = p * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    // At p = 1, or with a single value, there is no neighbour above, so the index is held at the
    // last value and the interpolation adds nothing.
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (position - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

std::string count_of(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string ms_text(double value)
{
    return fixed(value, 1);
}

// The picture that the answer names, for answers such as 2 or 2.0.
std::string target_of(const Trial& trial)
{
    double answer = 0;
    const auto [end, error] = std::from_chars(trial.answer.data(),
                                              trial.answer.data() + trial.answer.size(), answer);
    // The whole text has to be a number from 1 to 4 without a fraction before it may index
    // `pictures`: "2.0" gives pictures[1], while "2.5" and "2x" give an empty name. The floor test
    // also stops nan, which passes both range tests but is unequal to itself.
    if (error != std::errc() || end != trial.answer.data() + trial.answer.size() || answer < 1 ||
        answer > 4 || answer != std::floor(answer))
        return {};
    return trial.pictures[static_cast<std::size_t>(answer) - 1];
}

// Item numbers as numbers where both are, else as text.
bool item_before(const std::string& a, const std::string& b)
{
    char* end_a = nullptr;
    char* end_b = nullptr;
    const double x = std::strtod(a.c_str(), &end_a);
    const double y = std::strtod(b.c_str(), &end_b);
    // An end pointer at the terminator of a non-empty string means strtod read all of it. So "2"
    // comes before "10", while equal numbers written differently, such as "1" and "1.0", fall
    // through to text order and stay distinct.
    if (!a.empty() && !b.empty() && *end_a == '\0' && *end_b == '\0' && x != y)
        return x < y;
    return a < b;
}

}  // namespace

// Takes its own copy, so sorting leaves the caller's values in row order. No values give nullopt,
// not a spread of zeros.
std::optional<Spread> spread_of(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    return Spread{values.size(), quantile(values, 0.5), quantile(values, 0.25),
                  quantile(values, 0.75)};
}

// Needs a summary whose optionals agree with its counts: latest_start is read when late_starts is
// above zero, and largest_doubt when doubted is. summarize_sessions sets each pair together, so a
// change there must keep them in step.
std::string timing_verdict(const SessionSummary& s)
{
    // A session in which nothing played but something failed goes on, so that its failures are
    // told.
    if (s.presentations == 0 && s.failed.empty())
        return "No sound times were recorded.";
    std::vector<std::string> problems;
    const std::string of_all = " of " + std::to_string(s.presentations) + " ";
    if (s.late_starts > 0)
        problems.push_back(std::to_string(s.late_starts) + of_all +
                           (s.presentations == 1 ? "sound" : "sounds") + " started more than 1 ms late"
                           " (the latest " + ms_text(*s.latest_start) + " ms late)");
    if (s.early_starts > 0)
        problems.push_back(std::to_string(s.early_starts) + of_all +
                           (s.presentations == 1 ? "sound" : "sounds") + " started more than 1 ms early");
    if (s.broken_up > 0)
        problems.push_back(std::to_string(s.broken_up) + of_all +
                           (s.presentations == 1 ? "sound" : "sounds") + " broke up (" +
                           count_of(s.break_ups, "break-up", "break-ups") + " in all)");
    if (s.doubted > 0)
        problems.push_back(std::to_string(s.doubted) + of_all + (s.presentations == 1 ? "sound's" : "sounds'") +
                           " times are in doubt, since the sound device's clock jumped, its delay readings"
                           " scattered or its stream had only begun (by up to " +
                           ms_text(*s.largest_doubt) + " ms)");
    // Failed presentations are counted apart from `presentations`, so this part is worded without
    // "of N".
    if (!s.failed.empty())
        problems.push_back(count_of(s.failed.size(), "presentation", "presentations") + " failed");
    if (problems.empty())
        return "Every sound whole and within 1 ms of its time.";
    std::string verdict = "Not every sound whole and on time: ";
    for (std::size_t i = 0; i < problems.size(); ++i)
        verdict += (i > 0 ? "; " : "") + problems[i];
    return verdict + ".";
}

std::vector<SessionSummary> summarize_sessions(const std::vector<Trial>& trials)
{
    // Presentations that failed, by session and subject (a next subject's
    // count starts again at 1): presses after them are not scored.
    std::set<std::tuple<std::string, std::string, int>> failed_presentations;
    // Collected in a pass of its own, so that a press is recognised as following a failure
    // wherever the failed row stands among the rows.
    for (const Trial& trial : trials)
        if (trial.event == "failed" && trial.presentation)
            failed_presentations.emplace(trial.session, trial.subject, *trial.presentation);

    struct Group {
        SessionSummary summary;
        std::size_t first_line = 0;
        std::set<int> timed;  // presentations already counted for timing
    };
    // The key pairs session with subject, so two subjects tested in one run of the program get a
    // summary each.
    std::map<std::pair<std::string, std::string>, Group> groups;
    for (const Trial& trial : trials) {
        auto [found, is_new] = groups.try_emplace({trial.session, trial.subject});
        Group& group = found->second;
        SessionSummary& s = group.summary;
        // The item list and settings come from the group's first row; later rows don't change
        // them. The group is made before rows are skipped below, so a session with nothing but
        // presses apart still gets a summary.
        if (is_new) {
            group.first_line = trial.line;
            s.session = trial.session;
            s.subject = trial.subject;
            s.item_list = trial.item_list;
            s.settings = trial.settings;
        }
        // Not a response, and written before its presentation's times were known.
        if (trial.is_press_apart())
            continue;
        // A failed practice presentation is let through to the `failed` list below, because the
        // timing verdict covers practice sounds too. Other practice rows stop at these counters
        // but still go on to the timing part of the loop.
        if (trial.is_practice() && trial.event != "failed") {
            if (trial.is_response()) {
                ++s.practice_presses;
                if (trial.is_scored()) {
                    ++s.practice_first_seen;
                    if (trial.correct == "Y")
                        ++s.practice_correct;
                }
            }
        } else if (trial.is_response()) {
            ++s.presses;
            // The first test takes responses that were seen but not scored, so the next one holds
            // scored responses alone and `correct` can be trusted to divide them into right and
            // wrong.
            if (trial.is_first_seen() && !trial.is_scored()) {
                ++s.not_logged;
            } else if (trial.is_first_seen()) {
                ++s.first_seen;
                const bool correct = trial.correct == "Y";
                s.first_seen_correct += correct ? 1 : 0;
                // A scored response without a reaction time still counts in first_seen, so the two
                // rt vectors together can hold fewer values than first_seen.
                if (trial.rt_ms)
                    (correct ? s.rt_correct : s.rt_incorrect).push_back(*trial.rt_ms);
            } else if (trial.presentation &&
                       failed_presentations.contains({trial.session, trial.subject, *trial.presentation})) {
                // Tested before the sign of the reaction time, so a press after a failure is
                // counted here even when its time is negative.
                ++s.after_failure;
            } else if (trial.rt_ms && *trial.rt_ms < 0) {
                // Reaction times run from the pictures, so one of -120 ms is a press made 120 ms
                // before they came up.
                ++s.before_pictures;
            } else {
                // What is left over, including presses without a reaction time or a presentation
                // number.
                ++s.on_placeholders;
            }
        } else if (trial.event == "no response") {
            ++s.no_response;
        } else if (trial.event == "interrupted") {
            ++s.interrupted;
        } else if (trial.event == "failed") {
            s.failed.push_back({trial.presentation, trial.item, trial.reason});
        }
        // Every row of a presentation repeats its times: count them once.
        if (trial.presentation && !group.timed.insert(*trial.presentation).second)
            continue;
        // Rows are matched by presentation number, and the first row that isn't a press apart uses
        // the number up, whether it holds times or not. Rows without a number are not matched, so
        // each one with an onset counts as a presentation.
        if (trial.onset_ms) {
            ++s.presentations;
            s.onset_ms.push_back(*trial.onset_ms);
            // The offset is signed and the limits are strict: 1001.0 ms is on time, 1001.4 ms is
            // late by 1.4 and 998.5 ms is early. latest_start keeps the largest offset among the
            // late ones.
            const double off = *trial.onset_ms - onset_target_ms;
            if (off > onset_tolerance_ms) {
                ++s.late_starts;
                s.latest_start = std::max(s.latest_start.value_or(off), off);
            } else if (off < -onset_tolerance_ms) {
                ++s.early_starts;
            }
            // Doubt is counted beside lateness, not instead of it, so one presentation can add to
            // both and timing_verdict can name it twice.
            if (trial.onset_doubt_ms) {
                ++s.doubted;
                s.largest_doubt = std::max(s.largest_doubt.value_or(*trial.onset_doubt_ms), *trial.onset_doubt_ms);
            }
            if (trial.underflows && *trial.underflows > 0) {
                ++s.broken_up;
                s.break_ups += static_cast<std::size_t>(*trial.underflows);
            }
        }
        if (trial.pictures_ms)
            s.pictures_ms.push_back(*trial.pictures_ms);
    }

    // The sort key is the start time, then the line of the group's first row. Sessions in one
    // second, or subjects in one session, thus come with the later written first.
    std::vector<std::pair<std::pair<std::optional<long long>, std::size_t>, SessionSummary>> ordered;
    for (auto& [key, group] : groups)
        ordered.push_back({{epoch_seconds(key.first), group.first_line}, std::move(group.summary)});
    // An empty optional compares less than a filled one, so in this descending order sessions with
    // an unreadable time come last.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<SessionSummary> result;
    for (auto& entry : ordered)
        result.push_back(std::move(entry.second));
    return result;
}

std::vector<ItemSummary> summarize_items(const std::vector<Trial>& trials)
{
    struct Tally {
        ItemSummary summary;
        std::map<std::string, std::size_t> wrong_choices;
    };
    // Items are kept apart by list as well as by number, since item 1 of two lists need not be the
    // same item.
    std::map<std::pair<std::string, std::string>, Tally> items;
    for (const Trial& trial : trials) {
        if (trial.item.empty() || trial.is_practice())
            continue;  // a failed draw has no item; practice is apart
        Tally& tally = items[{trial.item_list, trial.item}];
        ItemSummary& item = tally.summary;
        item.item_list = trial.item_list;
        item.item = trial.item;
        // The first row that has the name supplies it; later rows fill in only what is still
        // empty.
        if (item.sound.empty())
            item.sound = trial.sound;
        if (item.target_picture.empty())
            item.target_picture = target_of(trial);
        // The entry already exists by now, so an item that was shown but has no scored response is
        // still listed, with zero counts.
        if (!trial.is_scored())
            continue;
        ++item.first_seen;
        if (trial.correct == "Y")
            ++item.correct;
        else if (!trial.chosen_picture.empty())
            ++tally.wrong_choices[trial.chosen_picture];
    }
    std::vector<ItemSummary> result;
    for (auto& [key, tally] : items) {
        // The map is in name order, so ties go to the first name.
        for (const auto& [picture, count] : tally.wrong_choices)
            if (count > tally.summary.most_chosen_wrong_count) {
                // Strictly more is needed to replace the picture held so far, which is what lets
                // the first name win a tie.
                tally.summary.most_chosen_wrong = picture;
                tally.summary.most_chosen_wrong_count = count;
            }
        result.push_back(std::move(tally.summary));
    }
    std::stable_sort(result.begin(), result.end(), [](const ItemSummary& a, const ItemSummary& b) {
        // Unanswered items are set apart first. Their zero counts would make both products below 0
        // and tie them with every item, which would break the order.
        if ((a.first_seen == 0) != (b.first_seen == 0))
            return b.first_seen == 0;
        // a.correct / a.first_seen < b.correct / b.first_seen, without division.
        const std::size_t left = a.correct * b.first_seen, right = b.correct * a.first_seen;
        // For 3 of 4 against 5 of 8 the products are 3 * 8 = 24 and 5 * 4 = 20, so the second item
        // is harder and comes first. Equal shares go on to the item with more responses, whose
        // figure rests on more evidence.
        if (left != right)
            return left < right;
        if (a.first_seen != b.first_seen)
            return a.first_seen > b.first_seen;
        if (a.item_list != b.item_list)
            return a.item_list < b.item_list;
        return item_before(a.item, b.item);
    });
    return result;
}

namespace {

// A sound's or a picture's name (a.wav, pic/x.png), which names one item
// rather than a condition: a path, or an extension of letters.
bool file_name_like(std::string_view value)
{
    // A slash of either kind is enough, so a value such as "yes/no" also counts as a path and
    // keeps its column out of the conditions.
    if (value.find('/') != std::string_view::npos || value.find('\\') != std::string_view::npos)
        return true;
    const std::size_t dot = value.rfind('.');
    // The extension must have 2 to 5 characters and something before its dot, so "1.5" and ".wav"
    // are not file names.
    if (dot == std::string_view::npos || dot == 0 || value.size() - dot - 1 < 2 || value.size() - dot - 1 > 5)
        return false;
    const std::string_view extension = value.substr(dot + 1);
    bool letter = false;
    for (const char c : extension) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alpha && !(c >= '0' && c <= '9'))
            return false;
        letter = letter || alpha;
    }
    // At least one letter is needed: "a.mp3" is a file name, while "0.25" has digits alone after
    // the dot and stays a usable condition value.
    return letter;
}

// Values in numeric order where all are numbers (-5, 0, 5, 10), else as text.
bool value_before(const std::string& a, const std::string& b, bool numeric)
{
    // `numeric` must be decided for the column as a whole. Deciding it pair by pair could mix
    // number order with text order within one sort.
    if (numeric) {
        const double x = std::strtod(a.c_str(), nullptr), y = std::strtod(b.c_str(), nullptr);
        if (x != y)
            return x < y;
    }
    return a < b;
}

bool is_number(const std::string& text)
{
    // from_chars takes neither a leading plus sign nor a space, so a column holding "+5" is
    // ordered as text.
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

std::optional<double> median_of(std::vector<double> values)
{
    const auto spread = spread_of(std::move(values));
    return spread ? std::optional<double>(spread->median) : std::nullopt;
}

}  // namespace

std::vector<ConditionTable> summarize_conditions(const std::vector<Trial>& trials)
{
    // The values of each column over the rows of items that are not practice.
    std::map<std::string, std::set<std::string>> values;
    for (const Trial& trial : trials) {
        if (trial.item.empty() || trial.is_practice())
            continue;
        for (const auto& [column, value] : trial.list_columns)
            if (column != taskfiles::practice_column) {
                auto& seen = values[column];
                // The set stops growing at one value past the limit, 13 for a limit of 12. That is
                // enough to rule the column out below without storing a name for every row.
                if (!value.empty() && seen.size() <= most_condition_values)
                    seen.insert(value);
            }
    }
    std::vector<ConditionTable> tables;
    for (const auto& [column, seen] : values) {
        // Empty cells were not collected, so a column with one value and some blanks has a single
        // value and makes no table.
        if (seen.size() < 2 || seen.size() > most_condition_values ||
            std::any_of(seen.begin(), seen.end(), [](const std::string& value) { return file_name_like(value); }))
            continue;
        const bool numeric = std::all_of(seen.begin(), seen.end(), is_number);
        struct Tally {
            std::size_t first_seen = 0;
            std::size_t correct = 0;
            std::vector<double> rt;
            std::vector<double> rt_correct;
        };
        // By subject, then by value; and every subject together.
        std::map<std::string, std::map<std::string, Tally>> by_subject;
        std::map<std::string, Tally> everyone;
        std::set<std::string> subjects;
        for (const Trial& trial : trials) {
            if (trial.item.empty() || trial.is_practice())
                continue;
            const std::string* cell = trial.list_cell(column);
            // A row without this column is treated like one with an empty cell, and both are
            // tallied under the empty value.
            const std::string value = cell != nullptr ? *cell : std::string();
            subjects.insert(trial.subject);
            // Each row is tallied twice, for its subject and for everyone. The medians of all
            // subjects therefore come from the pooled times and not from the subjects' medians.
            for (std::map<std::string, Tally>* by_value : {&by_subject[trial.subject], &everyone}) {
                // Made before the scoring test, so a value that was presented but has no scored
                // response still gets a row, with zero counts and no medians.
                Tally& tally = (*by_value)[value];
                if (!trial.is_scored())
                    continue;
                ++tally.first_seen;
                const bool correct = trial.correct == "Y";
                tally.correct += correct ? 1 : 0;
                if (trial.rt_ms) {
                    tally.rt.push_back(*trial.rt_ms);
                    if (correct)
                        tally.rt_correct.push_back(*trial.rt_ms);
                }
            }
        }
        ConditionTable table{column, {}};
        std::vector<std::string> ordered_subjects(subjects.begin(), subjects.end());
        std::stable_sort(ordered_subjects.begin(), ordered_subjects.end(), item_before);
        const auto add = [&](const std::string& subject, bool all_subjects,
                             const std::map<std::string, Tally>& by_value) {
            std::vector<std::string> ordered;
            for (const auto& [value, tally] : by_value)
                ordered.push_back(value);
            // The empty value, rows without a cell, comes last.
            std::stable_sort(ordered.begin(), ordered.end(), [&](const std::string& a, const std::string& b) {
                // Handled before value_before, because the empty value was left out when `numeric`
                // was decided and strtod would read it as 0.
                if (a.empty() != b.empty())
                    return b.empty();
                return value_before(a, b, numeric);
            });
            for (const std::string& value : ordered) {
                const Tally& tally = by_value.at(value);
                table.rows.push_back({subject, all_subjects, value, tally.first_seen, tally.correct, median_of(tally.rt),
                                      median_of(tally.rt_correct)});
            }
        };
        for (const std::string& subject : ordered_subjects)
            add(subject, false, by_subject[subject]);
        // With one subject the joint rows would repeat that subject's own.
        if (ordered_subjects.size() > 1)
            add(std::string(), true, everyone);
        tables.push_back(std::move(table));
    }
    return tables;
}

}  // namespace tovrin::report
