/*
 * Keeps the record of one presentation: the item drawn, its stimulus times, how it failed or
 * ended, and the presses that came in. draw() comes first, then show() or fail(), then presses
 * through respond() or set_apart(); end() closes what is still open. The stage and the response
 * count together decide whether the presentation is settled, and end() leaves a settled one as it
 * is.
 */
#include "task/presentationrecord.hpp"

#include <utility>

namespace tovrin::task {

PresentationRecord::PresentationRecord(PresentationStart start)
    : start_(std::move(start))
{
}

bool PresentationRecord::settled() const
{
    // A response settles the presentation through the count alone: respond() leaves the stage at
    // shown.
    return stage_ == Stage::failed || stage_ == Stage::interrupted || stage_ == Stage::unanswered || responses_ > 0;
}

void PresentationRecord::draw(DrawnItem item)
{
    number_ = item.presentation;
    drawn_ = std::move(item);
    stage_ = Stage::presenting;
}

void PresentationRecord::show(const StimulusTimes& times)
{
    times_ = times;
    stage_ = Stage::shown;
    pictures_up_ = true;
}

void PresentationRecord::fail(const StimulusTimes& times, std::string reason)
{
    times_ = times;
    reason_ = std::move(reason);
    stage_ = Stage::failed;
    pictures_up_ = false;
}

void PresentationRecord::fail_draw(int number, const StimulusTimes& times, std::string reason)
{
    number_ = number;
    fail(times, std::move(reason));
}

const TakenPress& PresentationRecord::respond(const Press& press)
{
    TakenPress taken;
    taken.press = press;
    taken.response_number = ++responses_;
    // Read before it is cleared, so of several responses to one showing only the first counts as
    // on the pictures.
    taken.on_pictures = pictures_up_;
    pictures_up_ = false;
    presses_.push_back(taken);
    return presses_.back();
}

const TakenPress& PresentationRecord::set_apart(const Press& press, PressApart kind)
{
    TakenPress taken;
    taken.press = press;
    // Neither responses_ nor pictures_up_ changes here, so a press set apart does not settle the
    // presentation or use up its pictures.
    taken.apart = kind;
    presses_.push_back(taken);
    return presses_.back();
}

std::optional<PresentationRecord::Stage> PresentationRecord::end(bool window_closing)
{
    // Once end() has set a stage, settled() holds, so a second call returns nothing.
    if (!drawn_ || settled())
        return std::nullopt;
    // Cut off before its pictures came up, it was no presentation without a response.
    stage_ = window_closing && stage_ == Stage::presenting ? Stage::interrupted : Stage::unanswered;
    return stage_;
}

}  // namespace tovrin::task
