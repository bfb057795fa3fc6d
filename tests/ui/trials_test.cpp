/*
 * Plays whole trials through the real task window and checks what they leave on disk: the trial
 * rows in selkar_trials.csv and the lines in selkar.txt. Typically a test writes a small task,
 * starts the window, presses Next and choice buttons, then reads the rows back and compares the
 * responses among them with the log. Some tests first take away a sound, a picture or the
 * placeholder, or block an output file, to see which rows, console reports and boxes follow. What
 * gets removed matters by its moment: the start itself needs the placeholder, while sounds and
 * pictures can be gone before it.
 */
#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QAction>
#include <QTimer>
#include <sstream>

#include "support/trial_rows.hpp"
#include "ui/dialogs.hpp"
#include "ui/setupmenus.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The response lines of the log, without subject lines.
std::vector<std::string> response_lines(const std::string& log)
{
    // The prefix counts only at position 0, so "Sub_ID: 000\n1,3,Y\n" gives the single line
    // "1,3,Y". The newline that ends the log adds no empty line.
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Sub_ID: ", 0) != 0)
            lines.push_back(line);
    return lines;
}

// The log's response line that a response row stands for.
std::string as_log_line(const TrialRecord& row)
{
    // Item 1, choice 2 and correct Y give "1,2,Y", the form in which the log holds a response.
    return row.at("item") + "," + row.at("choice") + "," + row.at("correct");
}

// Drops "no response" and "failed" rows, which have no line in the log, and keeps the order of the
// rest. Comparing the result with response_lines() therefore checks number, order and content at
// once.
std::vector<std::string> response_rows_as_log(const std::vector<TrialRecord>& rows)
{
    std::vector<std::string> lines;
    for (const auto& row : rows)
        if (row.at("event") == "response")
            lines.push_back(as_log_line(row));
    return lines;
}

// For tests that look at rt_ms: their presses need time stamps on the same clock as the rest of
// the trial, which press_choice() alone does not give.
class TrialWindowTest : public WindowTest {
protected:
    // QTest stamps its events with a counter of its own; give them the
    // steady clock's milliseconds, as a window system would.
    void press_choice_now(int k)
    {
        using namespace std::chrono;
        // Set right before the press, since QTest counts on from this value for the events it
        // makes. Measured from process_start(), the value begins near 3,600,000 and fits an int
        // for more than 24 days.
        QTest::lastMouseTimestamp = static_cast<int>(
            duration_cast<milliseconds>(steady_clock::now() - process_start()).count());
        press_choice(k);
    }

    // The common zero of the stamps, used by press_choice_now() and by the double-click test's own
    // events.
    static std::chrono::steady_clock::time_point process_start()
    {
        // Fixed at the first call. Without static, each call would lie an hour before its own
        // moment, every stamp would be about 3,600,000 and the time between two presses would
        // vanish.
        static const auto start = std::chrono::steady_clock::now() - std::chrono::hours(1);
        return start;
    }
};

// Two presses in one presentation give two rows with the same onset, numbered 1 and 2; only the
// first was made on the item's pictures.
TEST_F(TrialWindowTest, EveryPressHasItsRowNumberedWithinItsPresentation)
{
    // Two items, because with one the first response would end the task and disable the choice
    // buttons before the second press.
    TaskFiles::write_task(2, {2});
    start();
    press_next();
    const auto item = shown_item(2);
    ASSERT_TRUE(item.has_value());
    // No subject answers within the millisecond that the timestamps resolve.
    QTest::qWait(20);
    press_choice_now(2);
    press_choice_now(3);  // on the placeholders: a further response

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("event"), "response");
    EXPECT_EQ(rows[0].at("item"), std::to_string(*item));
    EXPECT_EQ(rows[0].at("chosen_picture"), TaskFiles::picture_name(*item, 2));
    EXPECT_EQ(rows[0].at("response_number"), "1");
    EXPECT_EQ(rows[0].at("pictures_shown"), "Y");
    // Checked before std::stod, which throws on an empty string.
    EXPECT_FALSE(rows[0].at("rt_ms").empty());
    EXPECT_GE(std::stod(rows[0].at("rt_ms")), 0.0);
    EXPECT_FALSE(rows[0].at("onset_ms").empty());
    EXPECT_FALSE(rows[0].at("sound_ms").empty());
    EXPECT_FALSE(rows[0].at("pictures_ms").empty());
    EXPECT_EQ(rows[0].at("underflows"), "0");
    EXPECT_EQ(rows[1].at("response_number"), "2");
    EXPECT_EQ(rows[1].at("pictures_shown"), "N");
    // Equal times pass too, as both presses can fall within one millisecond.
    EXPECT_GE(std::stod(rows[1].at("rt_ms")), std::stod(rows[0].at("rt_ms")));
    EXPECT_EQ(response_rows_as_log(rows), response_lines(log()));
}

// The row for the skipped item is written when the second Next arrives. The second presentation is
// still open then, so there is one row after two presentations.
TEST_F(TrialWindowTest, NextTwiceLeavesANoResponseRow)
{
    TaskFiles::write_task(3);
    start();
    press_next();
    // Read before the second Next, which replaces the pictures that tell the item.
    const auto skipped = shown_item(3);
    press_next();
    ASSERT_TRUE(skipped.has_value());
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("event"), "no response");
    EXPECT_EQ(rows[0].at("presentation"), "1");
    EXPECT_EQ(rows[0].at("item"), std::to_string(*skipped));
    EXPECT_EQ(rows[0].at("choice"), "");
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));
}

TEST_F(TrialWindowTest, MissingSoundLeavesAFailedRowNamingTheFile)
{
    TaskFiles::write_task(1);
    std::filesystem::remove("picwav/" + TaskFiles::sound_name(1));
    start();
    CaptureStderr();
    press_next();
    // Called to end the capture, since gtest allows one capture of stderr at a time; the text
    // itself is not needed here.
    GetCapturedStderr();
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("event"), "failed");
    EXPECT_EQ(rows[0].at("presentation"), "1");
    EXPECT_EQ(rows[0].at("item"), "1");
    EXPECT_NE(rows[0].at("reason").find("s1.wav"), std::string::npos) << rows[0].at("reason");
    // The sound never began, so there is no onset to record.
    EXPECT_EQ(rows[0].at("onset_ms"), "");
}

// An item whose sound is missing is drawn again and again; at its third
// failure the operator gets a box, once, saying why the task cannot end.
TEST_F(TrialWindowTest, AnItemThatKeepsFailingIsPutBeforeTheOperatorOnce)
{
    TaskFiles::write_task(1);
    std::filesystem::remove("picwav/" + TaskFiles::sound_name(1));
    start();
    CaptureStderr();
    // Presses 1 and 2 bring no box, press 3 brings it, and press 4 shows that it is not repeated.
    for (int presentation = 1; presentation <= 4; ++presentation) {
        press_next();
        EXPECT_EQ(dialogs.boxes().size(), presentation < 3 ? 0u : 1u) << "after presentation " << presentation;
    }
    const std::string console = GetCapturedStderr();
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("warn"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("題目無法呈現"));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("Item 1 failed 3 times in a row")));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("s1.wav")));
    EXPECT_NE(console.find("Item 1 failed 3 times in a row"), std::string::npos) << console;
    // The box does not replace the rows: each of the four failures has its own.
    EXPECT_EQ(trial_rows().size(), 4u);
}

TEST_F(TrialWindowTest, PressAfterFailedPicturesSawNoneOfThem)
{
    TaskFiles::write_task(2);
    // Either item may be drawn first, so both lose their third picture and the first presentation
    // fails whichever it is.
    std::filesystem::remove("pic/" + TaskFiles::picture_name(1, 3));
    std::filesystem::remove("pic/" + TaskFiles::picture_name(2, 3));
    start();
    CaptureStderr();
    press_next();
    GetCapturedStderr();
    press_choice_now(1);

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("event"), "failed");
    EXPECT_NE(rows[0].at("reason").find("_3.png"), std::string::npos);
    EXPECT_FALSE(rows[0].at("sound_ms").empty()) << "the sound played before the failure";
    EXPECT_EQ(rows[1].at("event"), "response");
    EXPECT_EQ(rows[1].at("pictures_shown"), "N");
    // The failed item stays the current one, so the press is booked to it although its pictures
    // never appeared.
    EXPECT_EQ(rows[1].at("item"), rows[0].at("item"));
    EXPECT_EQ(response_rows_as_log(rows), response_lines(log()));
}

// The buttons show one item while the sound and the row belong to another; pictures_shown must
// tell the two apart.
TEST_F(TrialWindowTest, PressOnThePreviousItemsPicturesSawNoneOfThisItems)
{
    TaskFiles::write_task(2);
    start();
    press_next();
    const auto first = shown_item(2);
    ASSERT_TRUE(first.has_value());
    // An item whose pictures were shown is not drawn again, so with two items the next one is
    // known: after item 1 it is 2. That lets the test remove just that item's picture.
    const int second = *first == 1 ? 2 : 1;
    std::filesystem::remove("pic/" + TaskFiles::picture_name(second, 4));
    CaptureStderr();
    press_next();  // sound plays, pictures fail: the first item's stay up
    GetCapturedStderr();
    // If the pictures had changed after all, the press below would test something else, so the
    // test stops here.
    ASSERT_EQ(shown_item(2), first);
    QTest::qWait(20);
    press_choice_now(2);

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 3u);
    // In the order of events: the second Next closes the first item's presentation, then its own
    // pictures fail, then the press answers the second item.
    EXPECT_EQ(rows[0].at("event"), "no response");
    EXPECT_EQ(rows[1].at("event"), "failed");
    EXPECT_EQ(rows[2].at("event"), "response");
    EXPECT_EQ(rows[2].at("item"), std::to_string(second));
    // N although pictures were on the buttons, because they were the first item's.
    EXPECT_EQ(rows[2].at("pictures_shown"), "N");
}

TEST_F(TrialWindowTest, LostPlaceholderBlanksTheButtonsButKeepsThePick)
{
    TaskFiles::write_task(1, {2});
    start();
    press_next();
    // Removed only after the start, which fails without the placeholder. The response needs it
    // again, to cover the pictures.
    std::filesystem::remove("pic/qq.png");
    CaptureStderr();
    press_choice_now(2);
    const std::string report = GetCapturedStderr();

    EXPECT_EQ(log(), "Sub_ID: 000\n1,2,Y\n");
    EXPECT_EQ(session->state.score, 1);
    for (int k = 1; k <= 4; ++k)
        EXPECT_TRUE(choice_button(k)->icon().isNull()) << "button " << k << " is blank";
    EXPECT_NE(report.find("resp2: "), std::string::npos) << report;
    EXPECT_NE(report.find("qq.png"), std::string::npos) << report;
    // The last item: the task ends as usual.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, QStringLiteral("The end"));
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(as_log_line(rows[0]), "1,2,Y");
}

TEST_F(TrialWindowTest, LostPlaceholderBeforeTheFirstItemStillLogsNothing)
{
    TaskFiles::write_task(1);
    start();
    std::filesystem::remove("pic/qq.png");
    CaptureStderr();
    press_choice_now(1);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("no item has been drawn"), std::string::npos) << report;
    EXPECT_NE(report.find("qq.png"), std::string::npos) << report;
    // A press before the first draw has no item to belong to, so neither file is even created.
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));
    EXPECT_FALSE(std::filesystem::exists("selkar_trials.csv"));
}

#ifndef _WIN32  // a full disk is Linux's /dev/full
TEST_F(TrialWindowTest, UnwritableTrialFileIsToldOnTheConsoleAndTheTaskGoesOn)
{
    TaskFiles::write_task(1, {1});
    // Through the link the file can be opened, but each write fails for lack of space.
    std::filesystem::create_symlink("/dev/full", "selkar_trials.csv");
    start();
    press_next();
    CaptureStderr();
    press_choice_now(1);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("selkar_trials.csv: cannot be written"), std::string::npos) << report;
    EXPECT_EQ(log(), "Sub_ID: 000\n1,1,Y\n");
    EXPECT_EQ(session->state.score, 1);
    auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("The end"));
    EXPECT_FALSE(choice_button(1)->isEnabled());

    // The waiting row is put beside the file at the close, and only then does a second box name
    // the place.
    window->close();
    boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, QStringLiteral("warn"));
    EXPECT_TRUE(boxes[1].text.contains(QStringLiteral("selkar_trials.unwritten-"))) << boxes[1].text.toStdString();
}
#endif

// Each run has three presentations: the first gets two responses, the second is skipped and the
// third gets one. That makes three responses and one "no response" row.
TEST_F(TrialWindowTest, TwoRunsInOneFolderKeepEveryLogLineWithItsRow)
{
    TaskFiles::write_task(3, {1, 2, 3});
    std::vector<std::string> sessions;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // Queued before popupwin3() asks for the subject, so the prompt finds its answer: S01 in
        // the first run, S02 in the second.
        dialogs.answers.push_back(QStringLiteral("S0") + QString::number(run));
        start();
        window->menus().popupwin3();
        press_next();
        press_choice_now(1);
        press_choice_now(4);
        press_next();
        press_next();
        press_choice_now(2);
        // The window goes first, as it works on the session.
        window.reset();
        session.reset();
        // A second apart, so the two runs' session times differ.
        if (run == 1)
            QTest::qWait(1000);
    }
    const auto rows = trial_rows();
    EXPECT_EQ(response_rows_as_log(rows), response_lines(log()));
    ASSERT_EQ(rows.size(), 8u);  // three responses and one skip per run
    EXPECT_EQ(rows[0].at("subject"), "S01");
    EXPECT_EQ(rows[7].at("subject"), "S02");
    // Rows 0 to 3 are the first run's and 4 to 7 the second's, so 0 and 3 share a session and 0
    // and 4 do not.
    EXPECT_EQ(rows[0].at("session"), rows[3].at("session"));
    EXPECT_NE(rows[0].at("session"), rows[4].at("session"));
    EXPECT_EQ(ScratchDir::read("selkar_trials.csv").rfind("session,", 0), 0u);
    // Searching from position 1 passes over the header found at 0, so a header added by the second
    // run would be found.
    EXPECT_EQ(ScratchDir::read("selkar_trials.csv").find("session,", 1), std::string::npos)
        << "one header only";
}

// Killed while a spreadsheet held both files (the window goes without its
// close, as when the process is ended): the next session in the folder puts
// the lines and the row that waited into them before its own.
TEST_F(TrialWindowTest, AKilledSessionsWaitingLinesAndRowsGoInAtTheNextStart)
{
    TaskFiles::write_task(2, {1, 2});
    // A directory in a file's place cannot be opened for writing, which stands in for the
    // spreadsheet's hold.
    std::filesystem::create_directory("selkar.txt");
    std::filesystem::create_directory("selkar_trials.csv");
    start();
    press_next();
    press_choice_now(1);
    // Taken now, because the session that knows the drawn item is dropped below.
    const std::string item = taskfiles::text_form(session->state.itemno);
    window.reset();
    session.reset();

    // Removes the empty directory and so frees the name for the real file.
    std::filesystem::remove("selkar.txt");
    std::filesystem::remove("selkar_trials.csv");
    CaptureStderr();
    start();
    const std::string console = GetCapturedStderr();
    // Two lines wait in the log, the subject's and the response, against one row in the trial
    // file.
    EXPECT_NE(console.find("selkar.txt: the 2 lines that an earlier session left waiting"), std::string::npos)
        << console;
    EXPECT_NE(console.find("selkar_trials.csv: the 1 row that an earlier session left waiting"), std::string::npos)
        << console;
    // The press was choice 1 and the answers are 1 and 2, so item 1 gives "1,1,Y" and item 2 gives
    // "2,1,N".
    EXPECT_EQ(log(), "Sub_ID: 000\n" + item + ",1," + (item == "1" ? "Y" : "N") + "\n");
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("event"), "response");
    EXPECT_EQ(rows[0].at("item"), item);
}

// Both ways out write the last presentation's "no response" row: a row left
// for the next presentation's start would never come.
TEST_F(TrialWindowTest, ClosingOrExitWritesTheLastPresentationsNoResponseRow)
{
    TaskFiles::write_task(2);
    for (const char* way : {"close", "exit"}) {
        SCOPED_TRACE(way);
        // Clears the row of the way tried before; on the first pass there is no file and remove()
        // just returns false.
        std::filesystem::remove("selkar_trials.csv");
        start();
        press_next();
        if (std::string(way) == "close")
            window->close();
        else
            window->findChild<QAction*>(QStringLiteral("exit_action"))->trigger();
        // Read while the window object still exists, so the row must come from the close or the
        // exit action and not from the destructor.
        const auto rows = trial_rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at("event"), "no response");
        EXPECT_EQ(rows[0].at("presentation"), "1");
        window.reset();
    }
}

// A double-click reaches the button as a press, a release, a double-click
// event and a release, and the button clicks twice: the second response
// needs the time stamp of the double-click event.
TEST_F(TrialWindowTest, DoubleClickGivesItsSecondPressItsOwnReactionTime)
{
    TaskFiles::write_task(2);  // the buttons stay enabled after a press
    start();
    press_next();
    QTest::qWait(20);
    QPushButton* button = choice_button(2);
    const auto send = [&](QEvent::Type type) {
        using namespace std::chrono;
        const QPointF at = QRectF(button->rect()).center();
        // In a release the left button is the one that changed but is no longer held, so the held
        // buttons are none.
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, at, button->mapToGlobal(at), Qt::LeftButton,
                          down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // Same zero as in press_choice_now(), taken anew for each event.
        event.setTimestamp(static_cast<quint64>(
            duration_cast<milliseconds>(steady_clock::now() - process_start()).count()));
        // Handled before the call returns, so the event can live on the stack and the stamps
        // follow the order of sending.
        QApplication::sendEvent(button, &event);
    };
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    QTest::qWait(80);
    send(QEvent::MouseButtonDblClick);
    send(QEvent::MouseButtonRelease);

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(response_rows_as_log(rows), response_lines(log()));
    ASSERT_FALSE(rows[1].at("rt_ms").empty()) << "the second press has no time of its own";
    // The wait between the presses is 80 ms; 75 leaves room for rounding to milliseconds. A second
    // press that took over the first one's stamp would give a difference of 0.
    EXPECT_GE(std::stod(rows[1].at("rt_ms")) - std::stod(rows[0].at("rt_ms")), 75.0);
}

// Pasted into the real prompt, a line break would forge log lines.
TEST(RealDialogs, SubjectIdWithALineBreakIsRefused)
{
    // Declared first and so destroyed last, after the window and the session that use the folder.
    ScratchDir dir;
    TaskFiles::write_task(1);
    ui::Session session;
    ui::QtDialogs real;
    ui::TaskWindow window({800, 600}, session, real);
    window.show();
    // A valid subject beforehand, so that the refusal can be seen to leave it in place.
    session.state.setsubno("S01");

    QStringList seen;
    QTimer answerer;
    // The action below does not return while its dialog is open, so the answers come from this
    // timer, which runs in the dialog's own event loop. With no dialog open, modal is null, both
    // casts give null and the tick does nothing.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
            auto* field = prompt->findChild<QLineEdit*>();
            if (field == nullptr)
                return;
            QGuiApplication::clipboard()->setText(QStringLiteral("L1\n1,2,Y\nSub_ID: EVIL"));
            field->setFocus();
            // Pastes by keyboard, so the text passes through the field's own handling of line
            // breaks.
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            // Noted before accept(), to show that the breaks reached the program and were not
            // already removed by the field.
            seen << prompt->textValue();
            prompt->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << box->windowTitle() << box->text();
            box->accept();
        }
    });
    answerer.start(20);
    CaptureStderr();
    window.findChild<QAction*>(QStringLiteral("subject_action"))->trigger();
    const std::string report = GetCapturedStderr();
    answerer.stop();

    // One prompt and one box: the pasted text, then the box's title and its text. A second prompt
    // would add entries.
    ASSERT_EQ(seen.size(), 3);
    EXPECT_TRUE(seen[0].contains(QLatin1Char('\n'))) << "the paste kept its line breaks";
    EXPECT_EQ(seen[1], QStringLiteral("受測者編號"));
    EXPECT_TRUE(seen[2].contains(QStringLiteral("控制字元"))) << seen[2].toStdString();
    EXPECT_NE(report.find("popupwin3: "), std::string::npos) << report;
    EXPECT_NE(report.find("control character"), std::string::npos) << report;
    EXPECT_EQ(session.state.subno, "S01");
    // Only the line from setsubno() above; nothing of the pasted text reached the log.
    EXPECT_EQ(read_log(), "Sub_ID: S01\n");
}

}  // namespace
}  // namespace tovrin::testing
