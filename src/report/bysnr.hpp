#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "psychometric.hpp"
#include "report/trials.hpp"

namespace tovrin::report {

// The scored responses at one SNR (or in quiet), with the speech levels
// the rows give.
struct SnrLine {
    std::optional<double> snr_db;  // none: quiet
    std::size_t responses = 0;
    std::size_t correct = 0;
    std::optional<double> lowest_level_db;  // speech_level_db, in the group's units
    std::optional<double> highest_level_db;
};

// One subject's scored responses in one condition, by SNR, and the
// function fitted to those in noise.
struct SnrGroup {
    std::string subject;
    // The item list's `condition` cell; empty where the rows have none.
    std::string condition;
    bool has_condition = false;  // the group's rows carry the column
    std::vector<SnrLine> lines;  // by SNR, quiet last
    std::vector<std::string> level_units;   // "dB SPL", "dBFS" as the rows give them, each once
    std::vector<std::string> calibrations;  // each once, without the empty one
    PsychometricFit fit;
};

// The groups of rows that carry an SNR or, in quiet, a level unit,
// subjects and conditions in order; none where no scored response was in
// noise (files before the mix's columns, studies in quiet). Practice items
// and presses apart left out.
std::vector<SnrGroup> summarize_by_snr(const std::vector<Trial>& trials);

// The section "Percent correct by SNR" of the page, or nothing where there
// are no groups.
std::string snr_section_html(const std::vector<SnrGroup>& groups);

}  // namespace tovrin::report
