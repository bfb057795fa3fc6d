/*
 * Works out how one item is to sound: its masker, SNR, levels and ears. A filled cell of the item
 * overrides the lab's setting, and an adaptive track's level overrides both for the SNR. SNR and
 * masker are settled first, because the masker's level and ear depend on whether the word plays in
 * quiet. A cell that cannot be used throws a TaskError naming item and column instead of falling
 * back to the setting. The calibration part then takes the chosen ears and gives each ear in use
 * its level difference from the word's ear.
 */
#include "task/soundplan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "task/taskstate.hpp"
#include "taskfiles/decibels.hpp"

namespace tovrin::task {
namespace {

using Ear = taskfiles::LabSettings::Ear;
using MaskerEar = taskfiles::LabSettings::MaskerEar;

// Changes A to Z only, whatever the locale; the bytes of UTF-8 letters beyond ASCII pass through
// as they are.
std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    // Blanks alone give an empty string, which cell() then treats like an empty cell.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

class ItemCells {
public:
    explicit ItemCells(const taskfiles::Item& item) : item_(item)
    {
        const auto number = item.find("itemno");
        // An item without an itemno column shows as `?`, so the lack of a number does not hide the
        // error being reported.
        label_ = number == item.end() ? std::string("?") : taskfiles::text_form(number->second);
    }

    // The cell as written, or nothing where the column is absent or the cell
    // empty (a spreadsheet's NA too): then the setting holds.
    std::optional<std::string> cell(std::string_view column) const
    {
        const auto found = item_.find(column);
        if (found == item_.end() || found->second.empty)
            return std::nullopt;
        const std::string text = trimmed(found->second.raw);
        if (text.empty())
            return std::nullopt;
        return text;
    }

    // Returns the error for the caller to throw; `takes` is the end of the sentence and says what
    // the column accepts.
    TaskError wrong(std::string_view column, const std::string& value, const std::string& takes) const
    {
        return TaskError("item " + label_ + ": column " + std::string(column) + " holds `" + value +
                         "`, which it cannot take: " + takes);
    }

    // The limit holds both ways and is included: with a limit of 30, -30 and 30 pass and 30.5 is
    // refused. `besides` names what else the column takes, such as `, or quiet`.
    double decibels(std::string_view column, const std::string& value, double limit, const std::string& besides) const
    {
        const auto db = taskfiles::decibel_number(value);
        if (db && std::abs(*db) <= limit)
            return *db;
        std::string takes = "a number of dB from " + std::to_string(static_cast<int>(-limit)) + " to " +
                            std::to_string(static_cast<int>(limit)) + " with a decimal point" + besides;
        if (const auto comma = value.find(','); comma != std::string::npos) {
            // Only the first comma becomes a point, so `-3,5` is tried as `-3.5`. The hint
            // replaces the range message only where the result reads as a number.
            std::string pointed = value;
            pointed[comma] = '.';
            if (taskfiles::decibel_number(pointed))
                takes = "write the decimal point, not a comma (`" + pointed + "`)";
        }
        throw wrong(column, value, takes);
    }

    const std::string& label() const { return label_; }

private:
    // A reference, not a copy: the item must outlive this object, as it does within sound_plan().
    const taskfiles::Item& item_;
    std::string label_;
};

Ear ear_of(const ItemCells& cells, const std::string& value)
{
    // Case does not matter for the match, but the error quotes the cell in its own spelling.
    const std::string word = lowered(value);
    if (word == "left")
        return Ear::left;
    if (word == "right")
        return Ear::right;
    if (word == "both")
        return Ear::both;
    throw cells.wrong("ear", value, "left, right or both");
}

MaskerEar masker_ear_of(const ItemCells& cells, const std::string& value)
{
    const std::string word = lowered(value);
    for (const auto& [name, ear] : {std::pair{"same", MaskerEar::same}, std::pair{"both", MaskerEar::both},
                                    std::pair{"left", MaskerEar::left}, std::pair{"right", MaskerEar::right},
                                    std::pair{"opposite", MaskerEar::opposite}})
        if (word == name)
            return ear;
    throw cells.wrong("masker_ear", value, "same, both, left, right or opposite");
}

}  // namespace

std::string ear_name(Ear ear)
{
    switch (ear) {
    case Ear::left:
        return "left";
    case Ear::right:
        return "right";
    case Ear::both:
        break;
    }
    return "both";
}

SoundPlan sound_plan(const taskfiles::LabSettings& settings, const taskfiles::Item& item,
                     std::optional<double> track_snr_db)
{
    const ItemCells cells(item);
    SoundPlan plan;

    plan.masker = settings.masker;
    if (const auto masker = cells.cell("masker")) {
        plan.masker = *masker;
        // A Windows lab's noise\babble.wav is the same file everywhere.
        std::replace(plan.masker.begin(), plan.masker.end(), '\\', '/');
    }

    plan.snr_db = settings.snr_db;
    // Kept beyond this block because the masker check further down blames the cell if there is one
    // and the settings if not.
    const auto snr = cells.cell("snr_db");
    if (snr) {
        // `quiet` removes an SNR that came from the settings, so a single item can play without
        // noise in a lab that otherwise uses it.
        if (lowered(*snr) == "quiet")
            plan.snr_db.reset();
        else
            plan.snr_db = cells.decibels("snr_db", *snr, taskfiles::snr_limit_db, ", or quiet");
    }
    // On a track the track's level is the SNR, whatever the item's cell says.
    if (track_snr_db) {
        // The cell has been read by now, so a malformed snr_db still throws on a track, while a
        // valid number or `quiet` gives way to the track's level.
        plan.snr_db = track_snr_db;
        // Checked ahead of the general test below, whose messages would blame the cell or the
        // settings for an SNR that came from the track.
        if (plan.masker.empty())
            throw TaskError("item " + cells.label() + " is on an adaptive track, which sets its SNR, but neither "
                            "its masker column nor the settings' masker names a masker");
    }
    // An SNR is the word's level against a masker's: without one it would
    // play in quiet and be recorded as in noise.
    if (plan.snr_db && plan.masker.empty()) {
        if (snr)
            throw cells.wrong("snr_db", *snr, "an SNR needs a masker, and neither the item's masker column nor "
                                              "the settings' masker names one");
        throw TaskError("item " + cells.label() + ": the settings' snr_db gives it an SNR, but neither its masker "
                        "column nor the settings' masker names a masker");
    }
    // In quiet no masker plays, whatever the settings name.
    if (!plan.snr_db)
        plan.masker.clear();

    plan.speech_level_db = settings.speech_level_db;
    if (const auto level = cells.cell("speech_level_db"))
        plan.speech_level_db = cells.decibels("speech_level_db", *level, taskfiles::level_limit_db, "");
    plan.masker_level_db = settings.masker_level_db;
    if (const auto level = cells.cell("masker_level_db"))
        plan.masker_level_db = cells.decibels("masker_level_db", *level, taskfiles::level_limit_db, "");
    // Dropped only after the cell was read, so a malformed masker_level_db is reported even for an
    // item in quiet.
    if (!plan.snr_db)
        plan.masker_level_db.reset();

    // The word's ear has to be final before the masker's, since `same` and `opposite` are derived
    // from it.
    plan.ear = settings.ear;
    if (const auto ear = cells.cell("ear"))
        plan.ear = ear_of(cells, *ear);
    MaskerEar masker_ear = settings.masker_ear;
    const auto masker_ear_cell = cells.cell("masker_ear");
    if (masker_ear_cell)
        masker_ear = masker_ear_of(cells, *masker_ear_cell);
    switch (masker_ear) {
    case MaskerEar::same:
        plan.masker_ear = plan.ear;
        break;
    case MaskerEar::both:
        plan.masker_ear = Ear::both;
        break;
    case MaskerEar::left:
        plan.masker_ear = Ear::left;
        break;
    case MaskerEar::right:
        plan.masker_ear = Ear::right;
        break;
    case MaskerEar::opposite:
        // Refused only where a masker will play. In quiet, `opposite` with a word on both ears
        // goes through, and the line after this block gives both.
        if (plan.ear == Ear::both && plan.snr_db) {
            const std::string why = "`opposite` names no ear for a word on both ears";
            if (masker_ear_cell)
                throw cells.wrong("masker_ear", *masker_ear_cell, why);
            throw TaskError("item " + cells.label() + ": the settings' masker_ear is opposite, and " + why +
                            " (its ear is both)");
        }
        plan.masker_ear = plan.ear == Ear::left ? Ear::right : plan.ear == Ear::right ? Ear::left : Ear::both;
        break;
    }
    return plan;
}

CalibrationReference calibration_reference(const std::optional<taskfiles::Calibration>& calibration,
                                           taskfiles::LabSettings::Ear word_ear,
                                           std::optional<taskfiles::LabSettings::Ear> masker_ear)
{
    using Ear = taskfiles::LabSettings::Ear;
    CalibrationReference ref;
    if (!calibration)
        return ref;
    // An ear is in use when the word or the masker plays there. A word on the left with a masker
    // on the right needs both ears; the same word without a masker needs the left alone.
    const bool left = word_ear != Ear::right || (masker_ear && *masker_ear != Ear::right);
    const bool right = word_ear != Ear::left || (masker_ear && *masker_ear != Ear::left);
    // One ear is named at a time: where both are needed and neither is calibrated, the result says
    // left.
    if (left && !calibration->left)
        ref.missing = "left";
    else if (right && !calibration->right)
        ref.missing = "right";
    // Everything below relies on this return: past it, each ear in use has a calibration to
    // dereference.
    if (!ref.missing.empty())
        return ref;
    ref.calibrated = true;
    // The word's ear is the reference, and a word on both ears takes the left one.
    ref.full_scale_db_spl = word_ear == Ear::right ? calibration->right->full_scale_db_spl()
                                                   : calibration->left->full_scale_db_spl();
    // Each ear gets the dB by which its full scale lies below the reference. With the word on the
    // left at 100 dB SPL and the masker on the right at 97, left_db is 0 and right_db is 3.
    if (left)
        ref.left_db = ref.full_scale_db_spl - calibration->left->full_scale_db_spl();
    if (right)
        ref.right_db = ref.full_scale_db_spl - calibration->right->full_scale_db_spl();
    return ref;
}

}  // namespace tovrin::task
