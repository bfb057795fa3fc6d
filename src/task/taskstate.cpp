/*
 * Runs the task's state for one subject at a time: the pool of items, the item drawn from it, the
 * score and the response log. next_subject() loads the pool, clears the counts and logs the
 * subject; after that picksti() draws, scoreresp() marks and logs, and dropsti() or
 * retire_current() takes the item out. A draw alone leaves the pool unchanged. It copies the item
 * into current_card and its cells into members, which the later calls read, so these throw a
 * TaskError when nothing has been drawn.
 */
#include "task/taskstate.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "taskfiles/responselog.hpp"

namespace tovrin::task {
namespace {

// The reference points into `item` and lasts only as long as it does; picksti() copies the cell at
// once.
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
    // With both ends given, std::equal compares the lengths too, so a record with an extra column
    // differs instead of being read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.second.raw == y.second.raw;
    });
}

// The item number before any draw: the whole number 0. (Not `raw = "0"`:
// GCC 12 at -O3 warns falsely about that assignment, -Wrestrict.)
Cell no_item_yet()
{
    Cell zero;
    zero.raw.push_back('0');
    zero.type = taskfiles::ColumnType::whole;
    return zero;
}

}  // namespace

// Within largest_seed, and still more orders than any session can tell apart.
std::uint64_t fresh_seed()
{
    std::random_device entropy;
    // std::random_device gives an unsigned int per call, commonly 32 bits, so two calls fill the
    // upper and lower halves before the mask cuts the result to largest_seed.
    return ((std::uint64_t{entropy()} << 32) ^ entropy()) & largest_seed;
}

TaskState::TaskState(std::string respfile)
    : TaskState(std::move(respfile), fresh_seed())
{
}

// seed_ keeps the number the engine starts from, so the same seed and the same item list give the
// same draws again.
TaskState::TaskState(std::string respfile, std::uint64_t seed)
    : respfile_(std::move(respfile)), seed_(seed), random_(seed)
{
    itemno = no_item_yet();
}

// Leaves the pool, the subject ID and the log alone: next_subject() loads the list before this
// call and sets the ID after it, and log lines still waiting are not lost.
void TaskState::start_afresh(std::uint64_t seed)
{
    current_card.reset();
    itemno = no_item_yet();
    wavfilename = choose1 = choose2 = choose3 = choose4 = Cell{};
    ans.reset();
    showno = 0;
    score = 0;
    seed_ = seed;
    random_.seed(seed);
}

void TaskState::picksti()
{
    // Counted before anything can throw, so a draw that fails still has a presentation number of
    // its own.
    ++showno;
    if (to_show.empty())
        throw TaskError("there is no item to draw: the item list has no items");
    // Positions in to_show, not items. With practice items at 2, 5 and 7, a draw of 1 picks the
    // item at 5.
    std::vector<std::size_t> practice;
    if (practice_first)
        for (std::size_t i = 0; i < to_show.size(); ++i)
            if (taskfiles::is_practice_item(to_show[i]))
                practice.push_back(i);
    // Without practice items the draw is the one of a run without practice.
    if (practice.empty()) {
        // The distribution includes its upper bound, hence the - 1; on an empty pool that would
        // wrap around, which the check above prevents.
        std::uniform_int_distribution<std::size_t> draw(0, to_show.size() - 1);
        current_card = to_show[draw(random_)];
    } else {
        std::uniform_int_distribution<std::size_t> draw(0, practice.size() - 1);
        current_card = to_show[practice[draw(random_)]];
    }

    const Item& card = *current_card;
    itemno = field(card, "itemno");
    wavfilename = field(card, "wavfile");
    choose1 = field(card, "choice1");
    choose2 = field(card, "choice2");
    choose3 = field(card, "choice3");
    choose4 = field(card, "choice4");
    ans = field(card, "ans");
}

DrawnItem TaskState::drawn_item() const
{
    using taskfiles::text_form;
    if (!current_card)
        throw TaskError("no item has been drawn yet");
    DrawnItem drawn;
    drawn.presentation = showno;
    drawn.cells = *current_card;
    drawn.item = text_form(itemno);
    drawn.sound = text_form(wavfilename);
    const std::array choices{&choose1, &choose2, &choose3, &choose4};
    for (std::size_t i = 0; i < choices.size(); ++i)
        drawn.pictures[i] = text_form(*choices[i]);
    if (ans) {
        drawn.answer = text_form(*ans);
        // Choices count from 1 and the array from 0: an answer naming choice 3 matches at i = 2
        // and takes pictures[2]. If no choice matches, target_picture stays unset.
        for (std::size_t i = 0; i < choices.size(); ++i)
            if (taskfiles::names_choice(*ans, static_cast<int>(i + 1)))
                drawn.target_picture = drawn.pictures[i];
    }
    return drawn;
}

// Returns true when the current item was the last, and then leaves it in the pool. From two items
// one is erased and the result is false; from one item nothing is erased and the result is true.
bool TaskState::dropsti()
{
    if (!current_card)
        throw TaskError("no item has been drawn yet");
    if (to_show.size() < 2)
        return true;
    // current_card is a copy, so the item is found again by its contents. Of identical records
    // only the first is erased, and the others can still be drawn.
    const auto drawn = std::find_if(to_show.begin(), to_show.end(),
                                    [&](const Item& item) { return same_record(item, *current_card); });
    if (drawn != to_show.end())
        to_show.erase(drawn);
    return false;
}

// Unlike dropsti(), this erases the last item as well, so true means that the pool is now empty
// and picksti() would throw.
bool TaskState::retire_current()
{
    if (!current_card)
        throw TaskError("no item has been drawn yet");
    const auto drawn = std::find_if(to_show.begin(), to_show.end(),
                                    [&](const Item& item) { return same_record(item, *current_card); });
    if (drawn != to_show.end())
        to_show.erase(drawn);
    return to_show.empty();
}

bool TaskState::practicing() const
{
    return practice_first && current_card && taskfiles::is_practice_item(*current_card);
}

// Looks at the pool, not at the current item: a practice item just drawn still counts until it is
// taken out.
bool TaskState::practice_left() const
{
    return practice_first && std::any_of(to_show.begin(), to_show.end(), [](const Item& item) {
               return taskfiles::is_practice_item(item);
           });
}

// Changes neither score nor log, so a choice can be marked without being recorded.
char TaskState::mark_of(int choice) const
{
    if (!ans)
        throw TaskError("no item has been drawn yet, so there is no answer to score against");
    if (choice < 1 || choice > 4)
        throw TaskError("choice " + std::to_string(choice) + " is not one of 1 to 4");
    return taskfiles::names_choice(*ans, choice) ? 'Y' : 'N';
}

char TaskState::scoreresp(int choice)
{
    return scoreresp(choice, subno);
}

char TaskState::scoreresp(int choice, const std::string& subject)
{
    const char mark = mark_of(choice);
    // A practice response gets its mark but is neither logged nor scored.
    if (practicing())
        return mark;
    // Both lines are made before either goes in: a line that could never be
    // written leaves the log and the score as they were.
    std::optional<std::string> subject_line;
    // A subject line is needed only when the last one logged named someone else. Further responses
    // from the same subject add just their own line.
    if (logged_subject_ != subject)
        subject_line = taskfiles::subject_line(respfile_, subject);
    std::string response_line =
        taskfiles::response_line(respfile_, taskfiles::text_form(itemno), choice, mark);
    // A close that failed after a whole line is told once the response is in.
    std::optional<taskfiles::LogCloseError> closing;
    // Only a failed close is held back. Any other exception leaves at once, before the score
    // changes.
    const auto log = [&](std::string line) {
        try {
            log_.add(std::move(line), append_to_log(), file_notice);
        } catch (const taskfiles::LogCloseError& error) {
            closing = error;
        }
    };
    if (subject_line) {
        log(std::move(*subject_line));
        // Set after the line has been handed over: if that throws, the next response makes the
        // subject line again.
        logged_subject_ = subject;
    }
    log(std::move(response_line));
    if (mark == 'Y')
        ++score;
    // By now the response is logged and scored, so a caller that catches this must not score the
    // same response again.
    if (closing)
        throw *closing;
    return mark;
}

void TaskState::setsubno(const std::string& id)
{
    if (const auto problem = subject_id_problem(id))
        throw TaskError(*problem);
    subno = id;
    // A line that could never be written leaves the last one there naming
    // someone else.
    logged_subject_.reset();
    std::string line = taskfiles::subject_line(respfile_, id);
    // Set before the add, so that scoreresp() does not add a second subject line for this ID even
    // if the add throws.
    logged_subject_ = id;
    log_.add(std::move(line), append_to_log(), file_notice);
}

taskfiles::Backlog<std::string>::Write TaskState::append_to_log() const
{
    // The function holds `this` and reads respfile_ when it runs, so it must not outlive this
    // TaskState.
    return [this](const std::string& line) { taskfiles::append_log_line(respfile_, line); };
}

std::optional<std::string> TaskState::set_aside_waiting_lines(std::chrono::system_clock::time_point now)
{
    return log_.set_aside(append_to_log(), file_notice, now);
}

void TaskState::take_leftover_lines()
{
    log_.take_leftovers(respfile_, append_to_log(), file_notice);
}

namespace {

std::string file_name(const Cell& cell, const Cell& itemno, const std::string& column)
{
    // A cell typed as a number is refused like an empty one, even if its digits could name a file.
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
    // Must come before the array is indexed with k - 1.
    if (k < 1 || k > 4)
        throw TaskError("choice " + std::to_string(k) + " is not one of 1 to 4");
    return file_name(*choices[k - 1], itemno, "choice" + std::to_string(k));
}

std::optional<std::string> subject_id_problem(const std::string& id)
{
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto byte = static_cast<unsigned char>(id[i]);
        // Bytes past the end read as 0, which fits none of the sequences below, so an ID ending in
        // a lone 0xC2 or 0xE2 is not read beyond its end.
        const auto next = i + 1 < id.size() ? static_cast<unsigned char>(id[i + 1]) : 0u;
        const auto after = i + 2 < id.size() ? static_cast<unsigned char>(id[i + 2]) : 0u;
        // C0 controls and DEL; C1 controls (U+0080..U+009F, with NEL); and the
        // Unicode line and paragraph separators (U+2028, U+2029).
        const bool control = byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F) ||
                             (byte == 0xE2 && next == 0x80 && (after == 0xA8 || after == 0xA9));
        if (control)
            return "the subject ID holds a line break or another control character (at byte " +
                   std::to_string(i + 1) + "), which would break the response log's lines";
    }
    // Refused before it is set: every line of the subject would fail.
    if (const auto unloggable = taskfiles::unloggable_character(id))
        return "the subject ID \"" + id + "\" holds \"" + unloggable->character + "\", which this PC's code page " +
               std::to_string(unloggable->code_page) + " cannot hold: none of the subject's lines could go into "
               "the response log; use characters it holds";
    return std::nullopt;
}

std::string readcsv(const TaskSettings& settings, TaskState& state)
{
    // Read in full before the state is touched. The file returned may be the fallback, so it need
    // not be settings.csvfile.
    taskfiles::ItemListFile read = taskfiles::read_item_list_or_fallback(settings.csvfile);
    state.to_show = std::move(read.items);
    state.loadedcsv = read.file;
    return read.file;
}

void next_subject(const TaskSettings& settings, TaskState& state, const std::string& id, std::uint64_t seed)
{
    // The ID is checked and the list loaded before anything is reset: a refused ID or an
    // unreadable list leaves the previous subject's item, score and draws in place.
    if (const auto problem = subject_id_problem(id))
        throw TaskError(*problem);
    readcsv(settings, state);
    state.start_afresh(seed);
    state.setsubno(id);
}

}  // namespace tovrin::task
