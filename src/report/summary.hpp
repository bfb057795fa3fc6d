#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report/trials.hpp"

namespace tovrin::report {

// Median and quartiles as R's default (type 7) computes them.
struct Spread {
    std::size_t count = 0;
    double median = 0;
    double lower_quartile = 0;
    double upper_quartile = 0;
};
std::optional<Spread> spread_of(std::vector<double> values);

struct FailedPresentation {
    std::optional<int> presentation;
    std::string item;
    std::string reason;
};

// The figures of one subject in one session (one run of the program).
struct SessionSummary {
    std::string session;
    std::string subject;
    std::string item_list;
    std::string settings;  // the lab's settings in force, empty without a settings file

    std::size_t presses = 0;
    std::size_t first_seen = 0;          // first responses with the pictures shown
    std::size_t first_seen_correct = 0;
    std::size_t before_pictures = 0;     // presses not scored, by why
    std::size_t on_placeholders = 0;
    std::size_t after_failure = 0;
    std::size_t no_response = 0;         // presentations without a press
    std::size_t interrupted = 0;         // the window closed before their pictures came up
    // First responses with the pictures shown whose log line could never be
    // written (no `correct`): the session did not score them.
    std::size_t not_logged = 0;
    // Rows of practice items, kept out of every figure above and of the
    // reaction times: their presses, first responses with the pictures
    // shown, and how many of those were correct.
    std::size_t practice_presses = 0;
    std::size_t practice_first_seen = 0;  // scored ones
    std::size_t practice_correct = 0;

    std::vector<double> rt_correct;      // ms, first responses with the pictures shown
    std::vector<double> rt_incorrect;

    // One value per presentation that played its sound.
    std::size_t presentations = 0;
    std::vector<double> onset_ms;
    std::vector<double> pictures_ms;
    std::size_t late_starts = 0;         // more than 1 ms after their time
    std::size_t early_starts = 0;        // more than 1 ms before it
    std::optional<double> latest_start;  // ms after its time
    std::size_t broken_up = 0;           // presentations whose sound broke up
    std::size_t break_ups = 0;           // break-ups in all
    std::size_t doubted = 0;             // presentations whose times the device's clock put in doubt
    std::optional<double> largest_doubt; // ms
    std::vector<FailedPresentation> failed;
};

// A sound's start counts as on time within this many ms of 1000 ms.
inline constexpr double onset_target_ms = 1000.0;
inline constexpr double onset_tolerance_ms = 1.0;

// The plain verdict on sound delivery, e.g. "Every sound whole and within
// 1 ms of its time."
std::string timing_verdict(const SessionSummary& summary);

// One summary per session and subject, the newest session first.
std::vector<SessionSummary> summarize_sessions(const std::vector<Trial>& trials);

struct ItemSummary {
    std::string item_list;
    std::string item;
    std::string sound;
    std::string target_picture;     // the correct choice's picture
    std::size_t first_seen = 0;
    std::size_t correct = 0;
    std::string most_chosen_wrong;  // empty when never chosen wrongly
    std::size_t most_chosen_wrong_count = 0;
};

// Items by percent correct of first responses with the pictures shown over
// every session, hardest first; items never answered so come last. Practice
// items are left out.
std::vector<ItemSummary> summarize_items(const std::vector<Trial>& trials);

// A column of the item list splits the responses into conditions when, over
// the rows of items that are not practice, it holds from 2 to this many
// different values, none of them a file name.
inline constexpr std::size_t most_condition_values = 12;

struct ConditionFigures {
    std::string subject;
    bool all_subjects = false;       // every subject's responses together
    std::string value;               // empty for rows whose cell is empty
    std::size_t first_seen = 0;      // scored responses
    std::size_t correct = 0;
    std::optional<double> median_rt;          // ms, scored responses
    std::optional<double> median_rt_correct;  // ms, correct ones
};

struct ConditionTable {
    std::string column;
    // Each subject's figures by value, subjects and values in order; then,
    // with more than one subject, every subject's together.
    std::vector<ConditionFigures> rows;
};

// The item list's columns that split the responses into conditions, in
// name order; practice rows are left out.
std::vector<ConditionTable> summarize_conditions(const std::vector<Trial>& trials);

}  // namespace tovrin::report
