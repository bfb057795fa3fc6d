#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check/findings.hpp"
#include "itemlist_check.hpp"
#include "taskfiles/labsettings.hpp"

// An adaptive track's settings against the items that would run on it.
namespace tovrin::check {

// The track item `index` would run on: its `track_by` cell, "1" with one
// track; none for a practice item (practice on), for an empty `track_by`
// cell, or with no track at all.
std::optional<std::string> track_of(const LoadedList& list, const taskfiles::LabSettings& lab, std::size_t index);

// With `track = on`: a `track_by` column the list has, a masker for the
// track to set the SNR of, and enough items on each track for its stop
// rule (the pool's end stops a track too). The SNR range's mixes are
// check_noise's.
std::vector<Finding> check_track(const LoadedList& list, const taskfiles::LabSettings& lab);

}  // namespace tovrin::check
