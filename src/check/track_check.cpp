/*
 * Decides which track, if any, an item belongs to, and reports settings and item lists under which
 * the tracks cannot run or may run short of items. check_track returns at the first problem that
 * affects all tracks; only then does it group the items through track_of and weigh each group
 * against the stop rule. An empty result means that tracking is off or that nothing was found to
 * report.
 */
#include "track_check.hpp"

#include <algorithm>
#include <map>

#include "taskfiles/itemlist.hpp"

namespace tovrin::check {
namespace {

bool has_column(const LoadedList& list, const std::string& column)
{
    return std::find(list.header.begin(), list.header.end(), column) != list.header.end();
}

std::string cell_of(const taskfiles::Item& item, const std::string& column)
{
    const auto found = item.find(column);
    return found == item.end() ? std::string() : found->second.raw;
}

std::string items_text(std::size_t n)
{
    return std::to_string(n) + (n == 1 ? " item" : " items");
}

}  // namespace

// Gives no track when tracking is off, when the index is past the list's end, or for a practice
// item while lab.practice is set. check_track groups by this same function, so a change here also
// changes which items it counts.
std::optional<std::string> track_of(const LoadedList& list, const taskfiles::LabSettings& lab, std::size_t index)
{
    if (!lab.track || index >= list.items.size())
        return std::nullopt;
    const taskfiles::Item& item = list.items[index];
    if (lab.practice && taskfiles::is_practice_item(item))
        return std::nullopt;
    // Without a column to part them by, all remaining items share one track, named "1".
    if (lab.track_by.empty())
        return std::string("1");
    // An empty cell keeps its item off every track, at its own SNR.
    std::string track = cell_of(item, lab.track_by);
    if (track.empty())
        return std::nullopt;
    return track;
}

std::vector<Finding> check_track(const LoadedList& list, const taskfiles::LabSettings& lab)
{
    std::vector<Finding> findings;
    if (!lab.track)
        return findings;
    const std::string ini = "tovrin.ini";
    // This must come before the grouping: cell_of reads a missing column as an empty cell, so a
    // misspelt name would leave every item off the tracks and hide the real cause.
    if (!lab.track_by.empty() && !has_column(list, lab.track_by)) {
        const auto near = nearest_name(lab.track_by, list.header);
        findings.push_back({0, list.file, 1, Severity::error,
                            "`track_by` in " + ini + " names the column `" + lab.track_by +
                                "`, which the item list does not have" +
                                (near ? "; did you mean `" + *near + "`?" : std::string()) +
                                ": the items cannot be parted into tracks"});
        return findings;
    }
    // The track sets an SNR: without a masker there is none to set.
    if (lab.masker.empty() && !has_column(list, "masker")) {
        findings.push_back({0, ini, 0, Severity::error,
                            "`track = on`, but no item has a masker (neither `masker` in " + ini +
                                " nor a column `masker`): the track has no SNR to set"});
        return findings;
    }

    // Each track's items, in the list's order.
    std::map<std::string, std::vector<std::size_t>> tracks;
    for (std::size_t i = 0; i < list.items.size(); ++i)
        if (const auto track = track_of(list, lab, i))
            tracks[*track].push_back(i);
    // An empty item list ends here too. Past this point each track holds at least one item.
    if (tracks.empty()) {
        findings.push_back({0, list.file, 0, Severity::error,
                            "`track = on`, but no item is on a track (each is a practice item, or its `" +
                                lab.track_by + "` cell is empty)"});
        return findings;
    }

    const taskfiles::TrackRule& rule = lab.track_rule;
    const bool weighted = rule.up_db && rule.down_db;
    // The map is sorted by name, so findings follow the names as text ("10" before "2"), not the
    // list's order.
    for (const auto& [name, items] : tracks) {
        const std::string track = lab.track_by.empty() ? std::string("the track")
                                                       : "the track `" + lab.track_by + " = " + name + "`";
        const std::size_t n = items.size();
        // The stop rules are tried in a fixed order, trials, then reversals, then errors, and only
        // the first one set is judged. A trial count is exact, so a shortfall is an error: 30
        // items for 40 trials fail, 40 pass. With none of the three above zero, the track gets no
        // finding.
        if (rule.stop_trials > 0) {
            if (n < static_cast<std::size_t>(rule.stop_trials))
                findings.push_back({0, list.file, 0, Severity::error,
                                    track + " has " + items_text(n) + ", fewer than `track_stop_trials` (" +
                                        std::to_string(rule.stop_trials) + "): the items would run out after " +
                                        std::to_string(n) + " trials, before the stop rule is met"});
            continue;
        }
        // Without a count of trials the pool's end may come first: a track
        // makes a reversal every few trials and an error about every third.
        if (rule.stop_reversals > 0) {
            // An estimate, hence a warning and not an error. With up 1, down 2 and 8 reversals it
            // is (2 + 1) * 8 = 24 trials, so 23 items warn and 24 do not; a weighted rule would
            // need 2 * 8 = 16.
            const std::size_t per_reversal = weighted ? 2 : static_cast<std::size_t>(std::max(rule.up, rule.down)) + 1;
            const std::size_t likely = per_reversal * static_cast<std::size_t>(rule.stop_reversals);
            if (n < likely)
                findings.push_back({0, list.file, 0, Severity::warning,
                                    track + " has " + items_text(n) + " for `track_stop_reversals` = " +
                                        std::to_string(rule.stop_reversals) + ", which takes about " +
                                        std::to_string(likely) + " trials: the items may run out first, and "
                                        "the track then ends with fewer reversals"});
        } else if (rule.stop_errors > 0) {
            // Three trials for each error: 10 errors are taken to need 30 trials, so 29 items
            // bring the warning.
            const std::size_t likely = 3 * static_cast<std::size_t>(rule.stop_errors);
            if (n < likely)
                findings.push_back({0, list.file, 0, Severity::warning,
                                    track + " has " + items_text(n) + " for `track_stop_errors` = " +
                                        std::to_string(rule.stop_errors) + ", which takes about " +
                                        std::to_string(likely) + " trials: the items may run out first"});
        }
    }
    return findings;
}

}  // namespace tovrin::check
