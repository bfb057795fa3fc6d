/*
 * Drives the task window's Setup and Help menus as an operator would and checks what each entry
 * changes: session state, settings, the log, the trial rows, the console and the boxes shown. The
 * tests first write the task files and then open the window. Menu entries are triggered through
 * their actions, and prompts take their replies from a queue that has to be filled before the
 * trigger. The audio format dialogs are real widgets, worked by simulated mouse and keys. The last
 * test swaps the scripted replies for the real Qt prompt and message box, answered by a timer.
 */
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include <iostream>

#include "media/outputdevice.hpp"
#include "support/trial_rows.hpp"
#include "ui/dialogs.hpp"
#include "ui/setupmenus.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Adds to the window fixture what menu tests repeat: finding an action by name, and opening,
// filling and confirming an audio format dialog.
class MenuTest : public WindowTest {
protected:
    ui::SetupMenus& menus() { return window->menus(); }

    QAction* action(const char* name) { return widget<QAction>(name); }

    // Returns the last dialog in the window's child list, which is the newest, as Qt lists
    // children in the order they were added. That matters when an earlier one is still open. Null
    // if the action opened none.
    ui::AudioFormatDialog* open_format_dialog()
    {
        action("audio_format_action")->trigger();
        const auto opened = window->findChildren<ui::AudioFormatDialog*>();
        return opened.isEmpty() ? nullptr : opened.back();
    }

    // After an OK that is accepted the dialog is gone, so the caller's pointer must not be used
    // again; it stays good only when the input was refused.
    static void press_ok(ui::AudioFormatDialog* dialog)
    {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("ok_button")),
                          Qt::LeftButton);
        // deleteLater() only queues an event, and no event loop runs here to deliver it. Without
        // this flush, a closed dialog would still be found among the window's children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Types the text key by key, so it passes through the field's own input handling, which
    // setText() would bypass. Cleared first, as the keys would otherwise add to the start value.
    static void fill(QLineEdit* field, const QString& text)
    {
        field->clear();
        QTest::keyClicks(field, text);
    }
};

// Checks the two menus' titles and entries by their Chinese texts. The lists are compared whole,
// so an added, missing or moved entry fails as well.
TEST_F(MenuTest, MenusHoldTheirEntriesInOrder)
{
    TaskFiles::write_task(1);
    start();
    const QList<QAction*> titles = window->menuBar()->actions();
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0]->text(), QStringLiteral("Setup"));
    EXPECT_EQ(titles[1]->text(), QStringLiteral("Help"));
    const QStringList setup{QStringLiteral("設定受測者編號"), QStringLiteral("設定音檔格式"),
                            QStringLiteral("設定csv資料檔"), QStringLiteral("下一位受測者")};
    const QStringList help{QStringLiteral("使用說明"), QStringLiteral("版權"),
                           QStringLiteral("退出")};
    for (int m = 0; m < 2; ++m) {
        QMenu* menu = titles[m]->menu();
        EXPECT_FALSE(menu->isTearOffEnabled());
        QStringList entries;
        for (QAction* entry : menu->actions())
            entries << entry->text();
        EXPECT_EQ(entries, m == 0 ? setup : help);
    }
}

TEST_F(MenuTest, SubjectIdIsLoggedAndConfirmed)
{
    // An empty optional stands for a cancelled prompt, QString() for an OK on an empty field; both
    // are expected to give the default ID 000.
    struct Case {
        std::optional<QString> answer;
        const char* id;
    };
    TaskFiles::write_task(1);
    start();
    // Grows by one line per case, because the log is appended to: after the third case it holds
    // A7, 000 and 000, each on its Sub_ID line.
    std::string expected_log;
    for (const Case& c : {Case{QStringLiteral("A7"), "A7"}, Case{QString(), "000"},
                          Case{std::nullopt, "000"}}) {
        SCOPED_TRACE(c.id);
        // Forgets the boxes of the case before, so that index 0 is this case's prompt and index 1
        // its confirmation.
        dialogs.shown.clear();
        dialogs.answers.push_back(c.answer);
        action("subject_action")->trigger();
        expected_log += std::string("Sub_ID: ") + c.id + "\n";
        EXPECT_EQ(log(), expected_log);
        EXPECT_EQ(session->state.subno, c.id);
        ASSERT_EQ(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("受測者編號"));
        EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("受測者編號(預設為000):"));
        EXPECT_EQ(dialogs.shown[1].title, QStringLiteral("編號ID"));
        EXPECT_EQ(dialogs.shown[1].text,
                  QStringLiteral("受測者編號為 ") + QString::fromLatin1(c.id) + QLatin1Char(' '));
    }
}

#ifndef _WIN32  // a full disk is Linux's /dev/full
// The log cannot take the subject line now: it waits for the next line the
// log takes; the operator reads so on the console and gets the usual
// confirmation, not a warning in front of the subject.
TEST_F(MenuTest, SubjectIdTheLogCannotTakeNowIsConfirmedAndItsLineWaits)
{
    TaskFiles::write_task(1);
    // Writes through this link fail with ENOSPC, whose system text is the "No space left on
    // device" looked for below.
    std::filesystem::create_symlink("/dev/full", "selkar.txt");
    start();
    dialogs.answers.push_back(QStringLiteral("B2"));
    CaptureStderr();
    action("subject_action")->trigger();
    const std::string console = GetCapturedStderr();
    EXPECT_NE(console.find("selkar.txt: cannot be written: No space left on device; the line waits"),
              std::string::npos)
        << console;
    EXPECT_EQ(session->state.subno, "B2");
    // The ID is already in force while its log line is still pending; the two must not be tied
    // together.
    EXPECT_TRUE(session->state.log_waiting());
    // boxes() leaves prompts out, so a single entry titled as the confirmation also proves that no
    // warning was shown.
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("編號ID"));
}
#endif

// A next subject without a restart: after one subject's whole task, the
// pool comes afresh from the list in force, the count and the score start
// at 0 in a new order, and the rows go on in the same data file.
TEST_F(MenuTest, NextSubjectStartsTheTaskAfreshInTheSameFiles)
{
    // Choice 2 is the right answer to both items: pressing it twice scores 2 for the first
    // subject, while the second subject's presses on choice 1 score 0.
    TaskFiles::write_task(2, {2});
    start();
    dialogs.answers.push_back(QStringLiteral("A1"));
    action("subject_action")->trigger();
    // Kept now because the restart replaces the seed, and the first subject's rows are compared
    // with the old one at the end.
    const std::uint64_t first_seed = session->state.seed();
    for (int n = 0; n < 2; ++n) {
        press_next();
        press_choice(2);
    }
    // The point of departure is a finished task, with Next and the choices disabled; otherwise the
    // checks that they come back would show nothing.
    ASSERT_FALSE(next_button()->isEnabled());
    ASSERT_FALSE(choice_button(1)->isEnabled());
    EXPECT_EQ(session->state.score, 2);

    // Drops the first subject's prompt and boxes, the end message among them, so that the next two
    // entries belong to the change of subject.
    dialogs.shown.clear();
    dialogs.answers.push_back(QStringLiteral("B2"));
    action("next_subject_action")->trigger();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("下一位受測者"));
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("下一位受測者編號(預設為000):"));
    EXPECT_EQ(dialogs.shown[1].kind, QStringLiteral("inform"));
    EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("受測者編號為 B2，作業從頭開始。"));
    EXPECT_EQ(session->state.subno, "B2");
    EXPECT_EQ(session->state.showno, 0);
    EXPECT_EQ(session->state.score, 0);
    EXPECT_EQ(session->state.to_show.size(), 2u);
    EXPECT_FALSE(session->state.current_card);
    // The seeds are compared, not the orders: with only two items a new shuffle may well give the
    // same order again.
    EXPECT_NE(session->state.seed(), first_seed);
    EXPECT_EQ(counter(), QStringLiteral("0"));
    EXPECT_TRUE(next_button()->isEnabled());
    for (int k = 1; k <= 4; ++k)
        EXPECT_TRUE(choice_button(k)->isEnabled());
    EXPECT_TRUE(shows_placeholders());
    EXPECT_TRUE(widget<QLabel>("introlabel")->isVisible());

    for (int n = 0; n < 2; ++n) {
        press_next();
        press_choice(1);
    }
    EXPECT_EQ(counter(), QStringLiteral("2"));
    EXPECT_EQ(dialogs.boxes().back().title, QStringLiteral("The end"));
    EXPECT_EQ(dialogs.boxes().back().text, QStringLiteral("辨識作業完畢，共聽對 0 題，請檢視記錄檔!"));
    const std::string lines = log();
    EXPECT_EQ(lines.substr(0, 11), "Sub_ID: A1\n");
    EXPECT_NE(lines.find("\nSub_ID: B2\n"), std::string::npos) << lines;
    // Two subject lines and two responses for each of the two subjects: 2 + 2 * 2 = 6.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 6);

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows 0 and 1 are the first subject's, 2 and 3 the second's. i % 2 + 1 gives
        // presentations 1, 2, 1, 2, as the count starts over. The session stays the same
        // throughout, since the program was not restarted.
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].at("subject"), i < 2 ? "A1" : "B2");
        EXPECT_EQ(rows[i].at("presentation"), std::to_string(i % 2 + 1));
        EXPECT_EQ(rows[i].at("seed"), std::to_string(i < 2 ? first_seed : session->state.seed()));
        EXPECT_EQ(rows[i].at("session"), rows[0].at("session"));
    }
}

// The next subject cancelled changes nothing; while a presentation runs it
// waits for the pictures; the last presentation of the subject before gets
// its row before the next subject's.
TEST_F(MenuTest, NextSubjectCancelledOrDuringAPresentationChangesNothing)
{
    TaskFiles::write_task(3);
    start();
    press_next();
    dialogs.answers.push_back(std::nullopt);
    action("next_subject_action")->trigger();
    EXPECT_EQ(session->state.showno, 1);
    // Unlike a cancelled subject ID prompt, which logs the default 000, a cancel here must not
    // write a subject line.
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));

    // A bare click returns while the presentation is still running; press_next() would wait for
    // its end, and the refusal could not be reached.
    QTest::mouseClick(next_button(), Qt::LeftButton);
    ASSERT_TRUE(window->presenting());
    dialogs.shown.clear();
    dialogs.answers.push_back(QStringLiteral("C3"));
    action("next_subject_action")->trigger();
    wait_for_presentation();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].kind, QStringLiteral("warn"));
    EXPECT_EQ(dialogs.boxes()[0].text, QStringLiteral("題目呈現中，請等圖片出現後再換下一位受測者。"));
    // The refusal leaves the old subject in force, and the presentation under way still counts,
    // making two.
    EXPECT_EQ(session->state.subno, "000");
    EXPECT_EQ(session->state.showno, 2);

    // The same ID as queued above, so the result does not depend on whether the refused attempt
    // took its answer from the queue.
    dialogs.answers.push_back(QStringLiteral("C3"));
    action("next_subject_action")->trigger();
    // Neither the cancel nor the refusal left a line, and the two unanswered presentations appear
    // only among the trial rows, not in the log.
    EXPECT_EQ(log(), "Sub_ID: C3\n");
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("event"), "no response");
    // The open presentation is closed under the ID it was shown to, so its row must be written
    // before C3 takes effect.
    EXPECT_EQ(rows[1].at("subject"), "000");
    EXPECT_EQ(rows[1].at("presentation"), "2");
}

// OK applies both fields to the session's settings and echoes them on the console; a dialog always
// opens with the start values, not with those last applied.
TEST_F(MenuTest, AudioFormatDialogOpensWithStartValuesAndEchoesOnOk)
{
    TaskFiles::write_task(1);
    start();
    ui::AudioFormatDialog* dialog = open_format_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("設定"));
    EXPECT_EQ(dialog->size(), QSize(750, 100));
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->entry1()->text(), QStringLiteral("22050"));
    EXPECT_EQ(dialog->entry2()->text(), QStringLiteral("int16"));

    CaptureStdout();
    press_ok(dialog);
    EXPECT_EQ(GetCapturedStdout(), "fsq: 22050 wavformate: int16\n");
    EXPECT_TRUE(window->findChildren<ui::AudioFormatDialog*>().isEmpty());

    // float32, then a fresh dialog's OK puts the start values back.
    dialog = open_format_dialog();
    fill(dialog->entry2(), QStringLiteral("float32"));
    // One capture spans both OKs, so the expected text below holds two lines.
    CaptureStdout();
    press_ok(dialog);
    EXPECT_EQ(session->settings.dtypeq, "float32");
    press_ok(open_format_dialog());
    EXPECT_EQ(GetCapturedStdout(),
              "fsq: 22050 wavformate: float32\nfsq: 22050 wavformate: int16\n");

    // Cleared fields keep the current values.
    dialog = open_format_dialog();
    // The spaces around the number must be ignored: the echo at the end reads 44100.
    fill(dialog->entry1(), QStringLiteral(" 44100 "));
    fill(dialog->entry2(), QStringLiteral("float32"));
    press_ok(dialog);
    // This dialog opens showing 22050 and int16, yet OK on its emptied fields keeps 44100 and
    // float32: an empty field falls back on the session's settings, not on the dialog's start
    // values.
    dialog = open_format_dialog();
    dialog->entry1()->clear();
    dialog->entry2()->clear();
    CaptureStdout();
    press_ok(dialog);
    EXPECT_EQ(GetCapturedStdout(), "fsq: 44100 wavformate: float32\n");
}

// At any font an operator's screen may give (Windows at 125 % gives about
// 11 pt), nothing overlaps, nothing runs past the dialog's edge and every
// text shows whole; the button keeps its place while the row leaves room.
TEST_F(MenuTest, AudioFormatDialogFitsTheApplicationFont)
{
    // The application font is shared by the whole process. A destructor puts it back even when an
    // ASSERT leaves the test early, so later tests are laid out as usual.
    struct RestoreFont {
        QFont original = QApplication::font();
        ~RestoreFont() { QApplication::setFont(original); }
    } restore;
    TaskFiles::write_task(1);
    start();
    for (const int points : {8, 11, 16}) {
        SCOPED_TRACE(::testing::Message() << points << " pt");
        QFont font = restore.original;
        font.setPointSize(points);
        QApplication::setFont(font);
        ui::AudioFormatDialog* dialog = open_format_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->size(), QSize(750, 100));
        // Direct children only, since a field's or button's inner widgets would naturally overlap
        // their parent. The count of 5 makes an added element show up here.
        const QList<QWidget*> elements =
            dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(elements.size(), 5);
        for (qsizetype i = 0; i < elements.size(); ++i) {
            const QWidget* element = elements[i];
            EXPECT_TRUE(dialog->rect().contains(element->geometry()))
                << element->metaObject()->className();
            // Starting at i + 1 compares each pair once and no element with itself: ten pairs for
            // five elements.
            for (qsizetype j = i + 1; j < elements.size(); ++j) {
                EXPECT_FALSE(element->geometry().intersects(elements[j]->geometry()))
                    << element->metaObject()->className() << " and "
                    << elements[j]->metaObject()->className();
            }
        }
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            EXPECT_GE(label->contentsRect().width(),
                      label->fontMetrics().horizontalAdvance(label->text()))
                << label->text().toStdString();
        }
        // Room for the longest value the operator types, and the frame.
        for (const QLineEdit* field : {dialog->entry1(), dialog->entry2()}) {
            EXPECT_GT(field->width(),
                      field->fontMetrics().horizontalAdvance(QStringLiteral("float32")) + 8);
        }
        const auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("ok_button"));
        EXPECT_EQ(ok->size(), QSize(70, 50));
        EXPECT_GT(ok->width(), ok->fontMetrics().horizontalAdvance(ok->text()));
        // At the smallest size the button sits at its nominal place, ending at 650 + 70 = 720 of
        // the dialog's 750 pixels. At larger sizes only its size is fixed, as the row may push it
        // along.
        if (points == 8) {
            EXPECT_EQ(ok->geometry(), QRect(650, 20, 70, 50));
        }
        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// OK takes both fields or neither: the bad rate also holds back the valid float32 beside it, and
// the message goes to stderr with no echo on stdout.
TEST_F(MenuTest, AudioFormatDialogRejectsAFractionAndStaysOpen)
{
    TaskFiles::write_task(1);
    start();
    ui::AudioFormatDialog* dialog = open_format_dialog();
    fill(dialog->entry1(), QStringLiteral("22050.5"));
    fill(dialog->entry2(), QStringLiteral("float32"));
    CaptureStdout();
    CaptureStderr();
    press_ok(dialog);
    EXPECT_NE(GetCapturedStderr().find("22050.5"), std::string::npos);
    EXPECT_EQ(GetCapturedStdout(), "");
    // The dialog may be touched after press_ok() here only because the refusal kept it alive.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(session->settings.fs, 22050);
    EXPECT_EQ(session->settings.dtypeq, "int16");

    // Closed by its frame: nothing changes.
    dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(session->settings.dtypeq, "int16");
}

// The dialogs are not modal, so two can be open at once. Each OK applies its own fields only, and
// the last one pressed wins: 48000, then 16000.
TEST_F(MenuTest, TwoAudioFormatDialogsKeepTheirOwnFields)
{
    TaskFiles::write_task(1);
    start();
    ui::AudioFormatDialog* first = open_format_dialog();
    ui::AudioFormatDialog* second = open_format_dialog();
    ASSERT_NE(first, second);
    fill(first->entry1(), QStringLiteral("16000"));
    fill(second->entry1(), QStringLiteral("48000"));
    press_ok(second);
    EXPECT_EQ(session->settings.fs, 48000);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->entry1()->text(), QStringLiteral("16000"));
    press_ok(first);
    EXPECT_EQ(session->settings.fs, 16000);
}

TEST_F(MenuTest, Float32MakesTheNextPresentationPlayFloatSamples)
{
    TaskFiles::write_task(2);
    start();
    ui::AudioFormatDialog* dialog = open_format_dialog();
    fill(dialog->entry2(), QStringLiteral("float32"));
    press_ok(dialog);
    press_next();
    // Closed, the stream has written all of its recording.
    window.reset();
    // The recording is read only after the window is gone, because until then the stream may still
    // be writing it.
    const auto recording = SoundCapture::instance().last_recording();
    ASSERT_TRUE(recording.has_value());
#ifdef _WIN32
    // WASAPI's shared mode hands the sound server its own format and rate:
    // the 0.1 s sound comes back at the sink's rate, with the resampler's
    // tails, and now and then with silence inside that Wine's feed put
    // there when it ran dry (a warning, as in the playback tests); shorter
    // would be samples lost.
    const double seconds = static_cast<double>(recording->frames) / recording->rate;
    EXPECT_GE(seconds, 0.098);
    EXPECT_LE(seconds, 0.3);
    if (seconds > 0.102)
        std::cout << "WARNING: the sound came back " << (seconds - 0.1) * 1000
                  << " ms longer: silence inside it, Wine's feed ran dry\n";
#else
    // The 0.1 s sound whole, on the one stream at the device's rate.
    const media::StreamFormat stream =
        media::OutputDeviceProbe().stream_for({1, 22050, media::SampleFormat::float32});
    EXPECT_EQ(recording->format, "FLOAT_LE");
    EXPECT_EQ(recording->channels, 2);
    EXPECT_EQ(recording->rate, stream.rate);
    // 0.1 s at 22050 Hz is 2205 frames, scaled to the stream's rate: at 48000 Hz that makes 4800.
    // One frame either way is left for rounding.
    EXPECT_NEAR(static_cast<double>(recording->frames), 2205.0 * stream.rate / 22050, 1.0);
#endif
}

// A format no sound plays in is taken as typed, but told at once, in a box
// and on the console, and every row says which format was in force.
TEST_F(MenuTest, AnUnknownSampleFormatIsToldAtOnceAndOnEveryRow)
{
    TaskFiles::write_task(2);
    start();
    press_next();
    // Answers the first item while int16 is still in force, so that its row can be told from the
    // one after the change.
    press_choice(1);
    ui::AudioFormatDialog* dialog = open_format_dialog();
    fill(dialog->entry2(), QStringLiteral("float"));
    // Counted beforehand so that only a box raised by this OK passes the check.
    const std::size_t boxes_before = dialogs.boxes().size();
    CaptureStdout();
    press_ok(dialog);
    const std::string console = GetCapturedStdout();
    EXPECT_EQ(session->settings.dtypeq, "float");
    EXPECT_NE(console.find("fsq: 22050 wavformate: float\nThe sample format \"float\" is unknown: sounds play "
                           "only in int16 or float32"),
              std::string::npos)
        << console;
    ASSERT_EQ(dialogs.boxes().size(), boxes_before + 1);
    EXPECT_EQ(dialogs.boxes().back().kind, QStringLiteral("warn"));
    EXPECT_TRUE(dialogs.boxes().back().text.contains(QStringLiteral("float"))) << dialogs.boxes().back().text.toStdString();

    // The presentation fails on the unknown format, and its row is there at once, without a
    // response being pressed.
    press_next();
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("sample_format"), "int16");
    EXPECT_EQ(rows[1].at("event"), "failed");
    EXPECT_EQ(rows[1].at("sample_format"), "float");
}

// Loading a list refills the pool, here with the item already shown as well, so it goes from 2
// back to 3; the count, the score and the enabled Next stay as they were.
TEST_F(MenuTest, ItemListPromptReloadsThePoolOnly)
{
    TaskFiles::write_task(3, {1});
    start();
    press_next();
    press_choice(1);
    ASSERT_EQ(session->state.to_show.size(), 2u);

    dialogs.answers.push_back(QStringLiteral("tovrin.csv"));
    CaptureStdout();
    action("item_list_action")->trigger();
    EXPECT_EQ(GetCapturedStdout(), "tovrin.csv\n");
    EXPECT_EQ(session->state.to_show.size(), 3u);
    EXPECT_EQ(session->state.showno, 1);
    EXPECT_EQ(session->state.score, 1);
    EXPECT_EQ(counter(), QStringLiteral("1"));
    EXPECT_TRUE(next_button()->isEnabled());
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, QStringLiteral("資料檔名稱"));
    EXPECT_EQ(dialogs.boxes()[0].text, QStringLiteral("設定新的csv資料檔名稱為 tovrin.csv !"));
}

TEST_F(MenuTest, ItemListPromptFallsBackAndEchoesACancel)
{
    TaskFiles::write_task(1);
    // Two items against the one in tovrin.csv, so the pool's size tells which list was loaded.
    ScratchDir::write("tovrin1.csv", "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n"
                                     "8,s1.wav,p1_1.png,p1_2.png,p1_3.png,p1_4.png,1\n"
                                     "9,s1.wav,p1_1.png,p1_2.png,p1_3.png,p1_4.png,1\n");
    start();
    dialogs.answers.push_back(QStringLiteral("nosuch.csv"));
    action("item_list_action")->trigger();
    EXPECT_EQ(session->state.to_show.size(), 2u) << "items of tovrin1.csv";
    // The name typed stays in the settings although the items came from the fallback list.
    EXPECT_EQ(session->settings.csvfile, "nosuch.csv");
    EXPECT_EQ(dialogs.boxes().back().text,
              QStringLiteral("設定新的csv資料檔名稱為 nosuch.csv !"));

    dialogs.answers.push_back(std::nullopt);
    CaptureStdout();
    action("item_list_action")->trigger();
    // A cancel echoes an empty name, and the default tovrin.csv is then loaded, with its single
    // item.
    EXPECT_EQ(GetCapturedStdout(), "\n");
    EXPECT_EQ(session->settings.csvfile, "tovrin.csv");
    EXPECT_EQ(session->state.to_show.size(), 1u);
    EXPECT_EQ(dialogs.boxes().back().text,
              QStringLiteral("設定新的csv資料檔名稱為 tovrin.csv !"));
}

TEST_F(MenuTest, MalformedItemListKeepsThePoolAndShowsNoBox)
{
    TaskFiles::write_task(2);
    ScratchDir::write("bad.csv", "itemno,wavfile\n1,a.wav\n2,b.wav,x,y\n");
    start();
    dialogs.answers.push_back(QStringLiteral("bad.csv"));
    CaptureStderr();
    action("item_list_action")->trigger();
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("bad.csv: line 3"), std::string::npos) << report;
    // Still the two items loaded at the start: a list that cannot be read must not empty or half
    // fill the pool, though its name is already in the settings.
    EXPECT_EQ(session->state.to_show.size(), 2u);
    EXPECT_EQ(session->settings.csvfile, "bad.csv");
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(MenuTest, HelpBoxesShowInstructionsAndCredits)
{
    TaskFiles::write_task(1);
    start();
    action("instruction_action")->trigger();
    action("credits_action")->trigger();
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("注意事項"));
    const QStringList lines = boxes[0].text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0],
              QStringLiteral("1.預設資料檔為tovrin.csv，需先在此檔中設定音檔名稱、四個選項圖片和答案(1-4)，"
                             "並在picwav檔案夾中放相應音檔，並檢查或清空selkar.txt記錄檔(將附加反應資料)。"));
    EXPECT_EQ(lines[1],
              QStringLiteral(" 2.csv檔可在notepad++可直接更改與儲存，若欲在notepad編寫，則用[另存為]，"
                             "編碼選UTF8，再存檔。若欲在Excel中編寫，則程序較複雜，請另見說明文件。"));
    EXPECT_EQ(lines[2],
              QStringLiteral(" 3.測試開始之前需先設定受試者編號，受試者編號會記錄於selkar.txt記錄檔中。"));

    EXPECT_TRUE(boxes[1].title.contains(QStringLiteral("版權所有")));
    const QStringList credits = boxes[1].text.split(QLatin1Char('\n'));
    ASSERT_EQ(credits.size(), 2);
    EXPECT_TRUE(credits[1].startsWith(QLatin1Char(' ')));
    EXPECT_TRUE(credits[1].contains(QLatin1Char('@')));
}

TEST_F(MenuTest, ExitEndsTheEventLoopAndKeepsTheLog)
{
    TaskFiles::write_task(2, {1});
    start();
    press_next();
    press_choice(1);
    // Runs once exec() has started its loop. Triggered directly beforehand, the exit would find no
    // loop to end, and exec() would then not return.
    QTimer::singleShot(0, [this] { action("exit_action")->trigger(); });
    EXPECT_EQ(QApplication::exec(), 0);
    // Only the length is compared, as either item may be drawn first. Both numbers have one digit,
    // so the log is 12 + 6 = 18 characters long in both cases.
    EXPECT_EQ(log().size(), std::string("Sub_ID: 000\n1,1,Y\n").size());
}

// The real prompt and box, answered as an operator would.
TEST(RealDialogs, SubjectPromptAndBoxAreAnswered)
{
    ScratchDir dir;
    TaskFiles::write_task(1);
    // The window is declared after the session and the dialogs it is given, so it is destroyed
    // before them.
    ui::Session session;
    ui::QtDialogs real;
    ui::TaskWindow window({800, 600}, session, real);
    window.show();

    QStringList seen;
    QTimer answerer;
    // trigger() below does not return until the dialogs are closed, but the modal dialogs' own
    // event loops keep this timer firing. A tick with no modal widget open does nothing, as both
    // casts give null.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
            seen << prompt->windowTitle() << prompt->labelText();
            prompt->setTextValue(QStringLiteral("C9"));
            prompt->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << box->windowTitle() << box->text();
            box->accept();
        }
    });
    answerer.start(20);
    window.findChild<QAction*>(QStringLiteral("subject_action"))->trigger();
    answerer.stop();

    // Exactly four texts: each dialog was met once, the prompt before the box, and accepted at
    // that same tick.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("受測者編號"), QStringLiteral("受測者編號(預設為000):"),
                                 QStringLiteral("編號ID"), QStringLiteral("受測者編號為 C9 ")}));
    EXPECT_EQ(read_log(), "Sub_ID: C9\n");
}

}  // namespace
}  // namespace tovrin::testing
