// What the subject sees, and what the log and the data file get, where a lab
// turns strict presses on: only a press on an item's own pictures is a
// response; every other press is recorded apart and never scored.
#include <QApplication>
#include <QMouseEvent>
#include <filesystem>
#include <string>
#include <vector>

#include "support/trial_rows.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class StrictPresses : public WindowTest {
protected:
    void start_with(bool strict)
    {
        session = std::make_unique<ui::Session>();
        session->lab.strict_presses = strict;
        window = std::make_unique<ui::TaskWindow>(QSize(800, 600), *session, dialogs);
        window->show();
    }

    // A mouse event as the window system sends it, on choice button k.
    void send(int k, QEvent::Type type) const
    {
        QPushButton* button = choice_button(k);
        const QPointF at = QRectF(button->rect()).center();
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, at, button->mapToGlobal(at), Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    }

    // QTest stamps its events with a counter of its own; give them the
    // steady clock's milliseconds, as a window system would.
    void press_choice_now(int k)
    {
        using namespace std::chrono;
        static const auto process_start = steady_clock::now() - hours(1);
        QTest::lastMouseTimestamp =
            static_cast<int>(duration_cast<milliseconds>(steady_clock::now() - process_start).count());
        press_choice(k);
    }

    std::string current_item() const { return taskfiles::text_form(session->state.itemno); }
};

// Strict: the last item's pictures go the moment Next is clicked, not after
// the pause and the sound; without it they stay up until the new ones come.
TEST_F(StrictPresses, NextTakesTheLastPicturesDownAtOnceOnlyWhenStrict)
{
    TaskFiles::write_task(3);
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        start_with(strict);
        press_next();
        const auto first = shown_item(3);
        ASSERT_TRUE(first.has_value());
        QTest::mouseClick(next_button(), Qt::LeftButton);
        ASSERT_TRUE(window->presenting());
        EXPECT_EQ(shows_placeholders(), strict);
        EXPECT_EQ(shown_item(3) == first, !strict);
        EXPECT_EQ(counter(), QStringLiteral("1")) << "the new count comes with the new pictures";
        wait_for_presentation();
        EXPECT_TRUE(shown_item(3).has_value());
        window.reset();
    }
}

// Choices and Next pressed during the pause and the sound are rows of their
// own at once; they neither reach the log nor wait to be scored against the
// item, nor present another.
TEST_F(StrictPresses, PressesWhilePresentingAreRecordedApartAndChangeNothing)
{
    TaskFiles::write_task(3, {2});
    start_with(true);
    QTest::mouseClick(next_button(), Qt::LeftButton);
    ASSERT_TRUE(window->presenting());
    press_choice(2);
    QTest::mouseClick(next_button(), Qt::LeftButton);
    press_choice(3);
    ASSERT_TRUE(window->presenting());
    EXPECT_TRUE(shows_placeholders());
    auto rows = trial_rows();
    EXPECT_EQ(column(rows, "event"), (std::vector<std::string>{"early press", "early next", "early press"}));
    EXPECT_EQ(column(rows, "choice"), (std::vector<std::string>{"2", "", "3"}));
    EXPECT_EQ(column(rows, "correct"), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(column(rows, "item"), std::vector<std::string>(3, current_item()));
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));

    wait_for_presentation();
    EXPECT_EQ(counter(), QStringLiteral("1")) << "the Next pressed meanwhile presented nothing";
    const auto item = shown_item(3);
    ASSERT_TRUE(item.has_value()) << "the early presses left the pictures up";
    EXPECT_EQ(std::to_string(*item), current_item());
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));

    // The first press on the pictures is the response; one on the
    // placeholders after it is recorded, not scored. (No subject answers
    // within the millisecond that the time stamps resolve.)
    QTest::qWait(20);
    press_choice_now(2);
    EXPECT_TRUE(shows_placeholders());
    press_choice_now(4);
    EXPECT_TRUE(shows_placeholders());
    EXPECT_EQ(log(), "Sub_ID: 000\n" + current_item() + ",2,Y\n");
    EXPECT_EQ(session->state.score, 1);
    rows = trial_rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3].at("event"), "response");
    EXPECT_EQ(rows[3].at("response_number"), "1");
    EXPECT_EQ(rows[3].at("pictures_shown"), "Y");
    EXPECT_EQ(rows[4].at("event"), "placeholder press");
    EXPECT_EQ(rows[4].at("choice"), "4");
    EXPECT_EQ(rows[4].at("correct"), "");
    EXPECT_EQ(rows[4].at("rt_ms"), "");

    // The presentation was answered: the next Next leaves no "no response" row.
    press_next();
    EXPECT_EQ(trial_rows().size(), 5u);
}

// A double-click reaches the button as two clicks; its second is no second
// response. A double-click whose first press was on the next button is two
// presses.
TEST_F(StrictPresses, DoubleClickOnAPictureCountsOnce)
{
    TaskFiles::write_task(2, {2});
    start_with(true);
    press_next();
    send(2, QEvent::MouseButtonPress);
    send(2, QEvent::MouseButtonRelease);
    send(2, QEvent::MouseButtonDblClick);
    send(2, QEvent::MouseButtonRelease);
    send(1, QEvent::MouseButtonPress);
    send(1, QEvent::MouseButtonRelease);
    send(2, QEvent::MouseButtonDblClick);
    send(2, QEvent::MouseButtonRelease);

    const auto rows = trial_rows();
    EXPECT_EQ(column(rows, "event"), (std::vector<std::string>{"response", "double click", "placeholder press",
                                                               "placeholder press"}));
    EXPECT_EQ(column(rows, "choice"), (std::vector<std::string>{"2", "2", "1", "2"}));
    EXPECT_EQ(log(), "Sub_ID: 000\n" + current_item() + ",2,Y\n");
    EXPECT_TRUE(shows_placeholders());
}

// A next subject starts where the first did: a press before its first Next
// is one before any item, not a press on the last subject's placeholders.
TEST_F(StrictPresses, APressBeforeTheNextSubjectsFirstItemIsNoRow)
{
    TaskFiles::write_task(1, {2});
    start_with(true);
    press_next();
    press_choice(2);
    ASSERT_EQ(trial_rows().size(), 1u);
    ASSERT_TRUE(window->next_subject("B2"));
    CaptureStderr();
    press_choice(1);
    GetCapturedStderr();
    // The last subject's row only; a press before any item is not data.
    const auto rows = trial_rows();
    EXPECT_EQ(column(rows, "event"), (std::vector<std::string>{"response"}));
}

// An item whose sound or pictures fail is presented once: it leaves the
// pool, the operator is told in a box of their own, and the task ends when
// the rest has been answered, its score counting only those.
TEST_F(StrictPresses, FailedItemLeavesThePoolAndTheTaskEndsWithoutIt)
{
    struct Case {
        const char* name;
        std::string missing;
        std::string named;
    };
    const Case cases[] = {
        {"sound", "picwav/" + TaskFiles::sound_name(2), TaskFiles::sound_name(2)},
        {"picture", "pic/" + TaskFiles::picture_name(2, 3), TaskFiles::picture_name(2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* file : {"selkar.txt", "selkar_trials.csv"})
            std::filesystem::remove(file);
        dialogs.shown.clear();
        TaskFiles::write_task(3, {1});
        std::filesystem::remove(c.missing);
        start_with(true);
        CaptureStderr();
        int failed_at = 0;
        for (int presentation = 1; presentation <= 3; ++presentation) {
            const std::size_t boxes_before = dialogs.boxes().size();
            press_next();
            if (dialogs.boxes().size() > boxes_before) {
                failed_at = presentation;
                EXPECT_EQ(current_item(), "2");
                EXPECT_TRUE(shows_placeholders()) << "nothing of the failed item can be pressed";
            } else {
                ASSERT_TRUE(shown_item(3).has_value());
                press_choice(1);
            }
        }
        const std::string console = GetCapturedStderr();
        EXPECT_NE(console.find("Item 2 failed and is taken out of the pool"), std::string::npos) << console;

        const auto boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].kind, QStringLiteral("warn"));
        EXPECT_EQ(boxes[0].title, QStringLiteral("主試者訊息：題目無法呈現"));
        EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("給主試者：第 2 題無法呈現"))) << boxes[0].text.toStdString();
        EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(c.named))) << boxes[0].text.toStdString();
        EXPECT_EQ(boxes[1].title, QStringLiteral("The end"));
        EXPECT_EQ(boxes[1].text, QStringLiteral("辨識作業完畢，共聽對 2 題，請檢視記錄檔!"));
        EXPECT_FALSE(next_button()->isEnabled());
        for (int k = 1; k <= 4; ++k)
            EXPECT_FALSE(choice_button(k)->isEnabled());
        // A sound that fails puts up no new count, as without strict
        // presses; failed pictures put it up with the placeholders.
        const bool count_lags = c.missing.starts_with("picwav/") && failed_at == 3;
        EXPECT_EQ(counter(), count_lags ? QStringLiteral("2") : QStringLiteral("3"));

        const std::string lines = log();
        EXPECT_EQ(lines.find("2,1,"), std::string::npos) << lines;
        EXPECT_NE(lines.find("1,1,Y\n"), std::string::npos) << lines;
        EXPECT_NE(lines.find("3,1,Y\n"), std::string::npos) << lines;
        const auto rows = trial_rows();
        ASSERT_EQ(rows.size(), 3u);
        int failed = 0;
        for (const auto& row : rows) {
            if (row.at("event") == "failed") {
                ++failed;
                EXPECT_EQ(row.at("item"), "2");
                EXPECT_NE(row.at("reason").find(c.named), std::string::npos) << row.at("reason");
            } else {
                EXPECT_EQ(row.at("event"), "response");
            }
        }
        EXPECT_EQ(failed, 1);
        window.reset();
    }
}

// When every item left fails, the end comes right after the last failure; a
// press on the placeholders meanwhile is recorded, not scored.
TEST_F(StrictPresses, TaskEndsWhenTheLastItemFails)
{
    TaskFiles::write_task(2);
    for (int item = 1; item <= 2; ++item)
        std::filesystem::remove("picwav/" + TaskFiles::sound_name(item));
    start_with(true);
    CaptureStderr();
    press_next();
    EXPECT_TRUE(next_button()->isEnabled());
    ASSERT_EQ(session->state.to_show.size(), 1u);
    press_choice(3);
    press_next();
    GetCapturedStderr();

    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("主試者訊息：題目無法呈現"));
    EXPECT_EQ(boxes[1].title, QStringLiteral("主試者訊息：題目無法呈現"));
    EXPECT_EQ(boxes[2].title, QStringLiteral("The end"));
    EXPECT_EQ(boxes[2].text, QStringLiteral("辨識作業完畢，共聽對 0 題，請檢視記錄檔!"));
    EXPECT_FALSE(next_button()->isEnabled());
    EXPECT_FALSE(choice_button(1)->isEnabled());
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));
    const auto rows = trial_rows();
    EXPECT_EQ(column(rows, "event"), (std::vector<std::string>{"failed", "placeholder press", "failed"}));
    EXPECT_EQ(rows[1].at("choice"), "3");
    EXPECT_EQ(rows[1].at("item"), rows[0].at("item"));
}

}  // namespace
}  // namespace tovrin::testing
