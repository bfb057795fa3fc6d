#include "taskstate.hpp"

#include <algorithm>
#include <utility>

#include "taskfiles/responselog.hpp"

namespace tovrin::task {
namespace {

std::uint64_t entropy_seed()
{
    std::random_device entropy;
    return (std::uint64_t{entropy()} << 32) ^ entropy();
}

const Cell& field(const Item& item, const std::string& column)
{
    const auto found = item.find(column);
    if (found == item.end())
        throw TaskError("the item list has no column " + column);
    return found->second;
}

// Two records are the same item when every column holds the same text.
bool same_record(const Item& a, const Item& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.second.raw == y.second.raw;
    });
}

}  // namespace

TaskState::TaskState(std::string respfile)
    : TaskState(std::move(respfile), entropy_seed())
{
}

TaskState::TaskState(std::string respfile, std::uint64_t seed)
    : respfile_(std::move(respfile)), random_(seed)
{
    // itemno starts as the whole number 0. (Not `= "0"`: GCC 12 at -O3 warns
    // falsely about that assignment, -Wrestrict.)
    itemno.raw.push_back('0');
    itemno.type = taskfiles::ColumnType::whole;
}

void TaskState::picksti()
{
    ++showno;
    if (to_show.empty())
        throw TaskError("there is no item to draw: the item list has no items");
    std::uniform_int_distribution<std::size_t> draw(0, to_show.size() - 1);
    current_card = to_show[draw(random_)];

    const Item& card = *current_card;
    itemno = field(card, "itemno");
    wavfilename = field(card, "wavfile");
    choose1 = field(card, "choice1");
    choose2 = field(card, "choice2");
    choose3 = field(card, "choice3");
    choose4 = field(card, "choice4");
    ans = field(card, "ans");
}

bool TaskState::dropsti()
{
    if (!current_card)
        throw TaskError("no item has been drawn yet");
    if (to_show.size() < 2)
        return true;
    const auto drawn = std::find_if(to_show.begin(), to_show.end(),
                                    [&](const Item& item) { return same_record(item, *current_card); });
    if (drawn != to_show.end())
        to_show.erase(drawn);
    return false;
}

void TaskState::scoreresp(int choice)
{
    if (!ans)
        throw TaskError("no item has been drawn yet, so there is no answer to score against");
    if (choice < 1 || choice > 4)
        throw TaskError("choice " + std::to_string(choice) + " is not one of 1 to 4");
    const bool correct = taskfiles::names_choice(*ans, choice);
    taskfiles::writeresp(respfile_, taskfiles::text_form(itemno), choice, correct ? 'Y' : 'N');
    // Only a response that is in the log counts, so the end box agrees with it.
    if (correct)
        ++score;
}

void TaskState::setsubno(const std::string& id)
{
    subno = id;
    taskfiles::writesub(respfile_, id);
}

namespace {

std::string file_name(const Cell& cell, const Cell& itemno, const std::string& column)
{
    if (cell.empty || cell.type != taskfiles::ColumnType::text)
        throw TaskError("item " + taskfiles::text_form(itemno) + ": column " + column +
                        " holds no file name");
    return cell.raw;
}

}  // namespace

std::string TaskState::sound_file() const
{
    if (!current_card)
        throw TaskError("no item has been drawn yet");
    return file_name(wavfilename, itemno, "wavfile");
}

std::string TaskState::picture_file(int k) const
{
    if (!current_card)
        throw TaskError("no item has been drawn yet");
    const Cell* const choices[] = {&choose1, &choose2, &choose3, &choose4};
    if (k < 1 || k > 4)
        throw TaskError("choice " + std::to_string(k) + " is not one of 1 to 4");
    return file_name(*choices[k - 1], itemno, "choice" + std::to_string(k));
}

namespace {

// Read instead, silently, when the list asked for does not exist.
constexpr const char* fallback_csvfile = "tovrin1.csv";

std::vector<Item> read_with_fallback(const std::string& csvfile)
{
    try {
        return taskfiles::read_item_list(csvfile);
    } catch (const taskfiles::ItemListMissing&) {
        if (csvfile == fallback_csvfile)
            throw;
    }
    try {
        return taskfiles::read_item_list(fallback_csvfile);
    } catch (const taskfiles::ItemListError& error) {
        throw taskfiles::ItemListError(std::string(error.what()) + " (read because " + csvfile +
                                       " does not exist)");
    }
}

}  // namespace

void readcsv(const TaskSettings& settings, TaskState& state)
{
    state.to_show = read_with_fallback(settings.csvfile);
}

}  // namespace tovrin::task
