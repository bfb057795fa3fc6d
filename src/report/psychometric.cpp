#include "psychometric.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_min.h>
#include <gsl/gsl_multimin.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace tovrin::report {
namespace {

constexpr double lowest_slope = 0.1;    // %/dB: flatter is no function of the SNR
constexpr double highest_slope = 100;   // %/dB: a step within a dB
constexpr double margin_db = 20;        // beyond the SNRs' span, as well as the span

// Where the fit searches: the SRT within the SNRs' range widened by its
// span and 20 dB on either side, the slope by its logarithm.
struct Box {
    double srt_low = 0;
    double srt_high = 0;
    double log_slope_low = std::log(lowest_slope);
    double log_slope_high = std::log(highest_slope);
};

double intelligibility(double snr_db, double srt_db, double slope_percent_per_db)
{
    return 1 / (1 + std::exp(-4 * slope_percent_per_db / 100 * (snr_db - srt_db)));
}

// -2 log-likelihood of the counts, the constant binomial coefficients left out.
double deviance_of(const std::vector<SnrCount>& counts, double srt_db, double log_slope)
{
    const double slope = std::exp(log_slope);
    double sum = 0;
    for (const SnrCount& count : counts) {
        // Kept off 0 and 1, where one wrong answer would make it infinite.
        const double p = std::clamp(percent_correct_at(count.snr_db, srt_db, slope), 1e-300, 1 - 1e-15);
        const double right = static_cast<double>(count.correct);
        const double wrong = static_cast<double>(count.responses - count.correct);
        if (right > 0)
            sum += right * std::log(p);
        if (wrong > 0)
            sum += wrong * std::log1p(-p);
    }
    return -2 * sum;
}

// Any GSL error is a figure this fit cannot give, not an abort.
struct QuietGsl {
    QuietGsl() : previous(gsl_set_error_handler_off()) {}
    ~QuietGsl() { gsl_set_error_handler(previous); }
    QuietGsl(const QuietGsl&) = delete;
    QuietGsl& operator=(const QuietGsl&) = delete;
    gsl_error_handler_t* previous;
};

using Function1 = std::function<double(double)>;

double call_function1(double x, void* function)
{
    return (*static_cast<const Function1*>(function))(x);
}

// The least value of `f` on [low, high], and where: a grid finds the
// neighbourhood, GSL's Brent minimiser the point.
std::pair<double, double> minimum_on(const Function1& f, double low, double high)
{
    constexpr int steps = 60;
    double best_x = low, best = f(low);
    int best_i = 0;
    for (int i = 1; i <= steps; ++i) {
        const double x = low + (high - low) * i / steps;
        const double value = f(x);
        if (value < best) {
            best = value;
            best_x = x;
            best_i = i;
        }
    }
    if (best_i == 0 || best_i == steps)
        return {best_x, best};
    const double a = low + (high - low) * (best_i - 1) / steps;
    const double b = low + (high - low) * (best_i + 1) / steps;
    if (!(f(a) > best && f(b) > best))
        return {best_x, best};
    gsl_function function{&call_function1, const_cast<Function1*>(&f)};
    const std::unique_ptr<gsl_min_fminimizer, decltype(&gsl_min_fminimizer_free)> minimizer(
        gsl_min_fminimizer_alloc(gsl_min_fminimizer_brent), &gsl_min_fminimizer_free);
    if (!minimizer || gsl_min_fminimizer_set_with_values(minimizer.get(), &function, best_x, best, a, f(a), b, f(b)) !=
                          GSL_SUCCESS)
        return {best_x, best};
    for (int iteration = 0; iteration < 100; ++iteration) {
        if (gsl_min_fminimizer_iterate(minimizer.get()) != GSL_SUCCESS)
            break;
        if (gsl_min_test_interval(gsl_min_fminimizer_x_lower(minimizer.get()),
                                  gsl_min_fminimizer_x_upper(minimizer.get()), 1e-7, 0) == GSL_SUCCESS)
            break;
    }
    const double x = gsl_min_fminimizer_x_minimum(minimizer.get());
    const double value = gsl_min_fminimizer_f_minimum(minimizer.get());
    return value < best ? std::pair{x, value} : std::pair{best_x, best};
}

struct Problem {
    const std::vector<SnrCount>* counts;
    Box box;
};

// The deviance, continued outside the box by a steep wall so that the
// simplex stays in it without meeting a value that is not finite.
double walled_deviance(const gsl_vector* at, void* data)
{
    const Problem& problem = *static_cast<const Problem*>(data);
    const double srt = gsl_vector_get(at, 0), log_slope = gsl_vector_get(at, 1);
    const double inside_srt = std::clamp(srt, problem.box.srt_low, problem.box.srt_high);
    const double inside_slope = std::clamp(log_slope, problem.box.log_slope_low, problem.box.log_slope_high);
    const double outside = std::abs(srt - inside_srt) + std::abs(log_slope - inside_slope);
    return deviance_of(*problem.counts, inside_srt, inside_slope) + 1e3 * outside * (1 + outside);
}

// The best (SRT, log slope): the best point of a grid over the box, then
// GSL's nmsimplex2 from there.
std::pair<double, double> best_fit(const Problem& problem)
{
    const Box& box = problem.box;
    constexpr int srt_steps = 120, slope_steps = 40;
    double best = std::numeric_limits<double>::infinity(), best_srt = box.srt_low, best_slope = box.log_slope_low;
    for (int i = 0; i <= srt_steps; ++i)
        for (int j = 0; j <= slope_steps; ++j) {
            const double srt = box.srt_low + (box.srt_high - box.srt_low) * i / srt_steps;
            const double log_slope = box.log_slope_low + (box.log_slope_high - box.log_slope_low) * j / slope_steps;
            const double value = deviance_of(*problem.counts, srt, log_slope);
            if (value < best) {
                best = value;
                best_srt = srt;
                best_slope = log_slope;
            }
        }
    gsl_multimin_function function{&walled_deviance, 2, const_cast<Problem*>(&problem)};
    const std::unique_ptr<gsl_vector, decltype(&gsl_vector_free)> start(gsl_vector_alloc(2), &gsl_vector_free);
    const std::unique_ptr<gsl_vector, decltype(&gsl_vector_free)> steps(gsl_vector_alloc(2), &gsl_vector_free);
    const std::unique_ptr<gsl_multimin_fminimizer, decltype(&gsl_multimin_fminimizer_free)> minimizer(
        gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex2, 2), &gsl_multimin_fminimizer_free);
    if (!start || !steps || !minimizer)
        return {best_srt, best_slope};
    gsl_vector_set(start.get(), 0, best_srt);
    gsl_vector_set(start.get(), 1, best_slope);
    gsl_vector_set(steps.get(), 0, (box.srt_high - box.srt_low) / srt_steps);
    gsl_vector_set(steps.get(), 1, (box.log_slope_high - box.log_slope_low) / slope_steps);
    if (gsl_multimin_fminimizer_set(minimizer.get(), &function, start.get(), steps.get()) != GSL_SUCCESS)
        return {best_srt, best_slope};
    for (int iteration = 0; iteration < 2000; ++iteration) {
        if (gsl_multimin_fminimizer_iterate(minimizer.get()) != GSL_SUCCESS)
            break;
        if (gsl_multimin_test_size(gsl_multimin_fminimizer_size(minimizer.get()), 1e-8) == GSL_SUCCESS)
            break;
    }
    const gsl_vector* found = gsl_multimin_fminimizer_x(minimizer.get());
    const double srt = std::clamp(gsl_vector_get(found, 0), box.srt_low, box.srt_high);
    const double log_slope = std::clamp(gsl_vector_get(found, 1), box.log_slope_low, box.log_slope_high);
    if (deviance_of(*problem.counts, srt, log_slope) > best)
        return {best_srt, best_slope};
    return {srt, log_slope};
}

// Where `profile` (the deviance with the other parameter set at its best)
// first rises by chi_square_95 above `least` on the way from `from` to
// `edge`; nothing if it never does within the box.
std::optional<double> limit_toward(const Function1& profile, double least, double from, double edge)
{
    constexpr int steps = 200;
    const auto above = [&](double x) { return profile(x) - least > chi_square_95; };
    double inside = from;
    for (int i = 1; i <= steps; ++i) {
        const double x = from + (edge - from) * i / steps;
        if (above(x)) {
            double outside = x;
            for (int halving = 0; halving < 40; ++halving) {
                const double middle = (inside + outside) / 2;
                (above(middle) ? outside : inside) = middle;
            }
            return (inside + outside) / 2;
        }
        inside = x;
    }
    return std::nullopt;
}

}  // namespace

double percent_correct_at(double snr_db, double srt_db, double slope_percent_per_db)
{
    return guess_rate + (1 - guess_rate) * intelligibility(snr_db, srt_db, slope_percent_per_db);
}

PsychometricFit fit_psychometric(const std::vector<SnrCount>& all)
{
    std::vector<SnrCount> counts;
    for (const SnrCount& count : all)
        if (count.responses > 0 && std::isfinite(count.snr_db))
            counts.push_back({count.snr_db, count.responses, std::min(count.correct, count.responses)});
    PsychometricFit fit;
    if (counts.empty())
        return fit;
    const auto [lowest, highest] = std::minmax_element(
        counts.begin(), counts.end(), [](const SnrCount& a, const SnrCount& b) { return a.snr_db < b.snr_db; });
    const double span = highest->snr_db - lowest->snr_db;
    if (span <= 0)
        return fit;
    const QuietGsl quiet;
    Problem problem{&counts, {}};
    problem.box.srt_low = lowest->snr_db - span - margin_db;
    problem.box.srt_high = highest->snr_db + span + margin_db;
    const Box& box = problem.box;

    const auto [srt, log_slope] = best_fit(problem);
    fit.fitted = true;
    fit.curve_srt_db = srt;
    fit.curve_slope = std::exp(log_slope);
    fit.deviance = deviance_of(counts, srt, log_slope);

    // The least deviance is the best fit's, or a profile's where the grid
    // found a lower one.
    const Function1 srt_profile = [&](double at) {
        return minimum_on([&](double s) { return deviance_of(counts, at, s); }, box.log_slope_low,
                          box.log_slope_high)
            .second;
    };
    const Function1 slope_profile = [&](double at) {
        return minimum_on([&](double t) { return deviance_of(counts, t, at); }, box.srt_low, box.srt_high).second;
    };
    const double least = std::min({fit.deviance, srt_profile(srt), slope_profile(log_slope)});
    fit.srt_low_db = limit_toward(srt_profile, least, srt, box.srt_low);
    fit.srt_high_db = limit_toward(srt_profile, least, srt, box.srt_high);
    const auto slope_low = limit_toward(slope_profile, least, log_slope, box.log_slope_low);
    const auto slope_high = limit_toward(slope_profile, least, log_slope, box.log_slope_high);
    if (slope_low)
        fit.slope_low = std::exp(*slope_low);
    if (slope_high)
        fit.slope_high = std::exp(*slope_high);

    // A best point is the data's only where the likelihood falls away from
    // it: on a plateau that runs to the box's edge (all correct, a step)
    // any point of it would do as well.
    constexpr double plateau = 0.01;
    const auto falls_away = [&](const Function1& profile, const std::optional<double>& low, double edge_low,
                                const std::optional<double>& high, double edge_high) {
        return (low || profile(edge_low) - least > plateau) && (high || profile(edge_high) - least > plateau);
    };
    if (falls_away(srt_profile, fit.srt_low_db, box.srt_low, fit.srt_high_db, box.srt_high))
        fit.srt_db = srt;
    if (falls_away(slope_profile, slope_low, box.log_slope_low, slope_high, box.log_slope_high))
        fit.slope = std::exp(log_slope);
    return fit;
}

}  // namespace tovrin::report
