#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace tovrin::report {

// The responses at one SNR: how many, and how many of them correct.
struct SnrCount {
    double snr_db = 0;
    std::size_t responses = 0;
    std::size_t correct = 0;
};

// With four pictures a guess is right one time in four.
inline constexpr double guess_rate = 0.25;
// Twice the log-likelihood falls by this much at a 95 % profile-likelihood
// limit: the 95th percentile of chi-square with one degree of freedom.
inline constexpr double chi_square_95 = 3.841458820694124;

// P(correct) at `snr_db` of the function with intelligibility
// p = 1 / (1 + exp(-4 s (snr - srt))), s the slope in fractions per dB at
// the SRT: P = 0.25 + 0.75 p.
double percent_correct_at(double snr_db, double srt_db, double slope_percent_per_db);

// A psychometric function fitted by maximum likelihood to binomial counts.
// Each figure is empty where the data do not bound it (all correct, all at
// chance, a step steeper than the SNRs' spacing can tell).
struct PsychometricFit {
    // Two SNRs or more with responses: a function was fitted.
    bool fitted = false;
    // Where P(correct) = 62.5 %, 50 % intelligibility (dB SNR).
    std::optional<double> srt_db;
    std::optional<double> srt_low_db;  // 95 % CI by profile likelihood
    std::optional<double> srt_high_db;
    // The intelligibility's slope at the SRT (%/dB of intelligibility; that
    // of P(correct) is 0.75 times it).
    std::optional<double> slope;
    std::optional<double> slope_low;
    std::optional<double> slope_high;
    // The parameters of the best fit found, even where the data leave them
    // free, for drawing its curve.
    double curve_srt_db = 0;
    double curve_slope = 0;
    double deviance = 0;  // -2 log-likelihood at the best fit
};

// The fit over every count with responses; not fitted with fewer than two
// different SNRs. GSL's Nelder-Mead simplex finds the maximum; each
// confidence limit is where the profile likelihood (the other parameter
// maximised again) falls by chi_square_95 / 2, searched as far as the
// bounds the fit keeps to: SRTs within the SNRs' range widened on either
// side by its span and 20 dB, slopes from 0.1 to 100 %/dB.
PsychometricFit fit_psychometric(const std::vector<SnrCount>& counts);

}  // namespace tovrin::report
