#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <filesystem>
#include <functional>
#include <sstream>

#include "support/error_of.hpp"
#include "support/trial_rows.hpp"
#include "support/utf8_path.hpp"
#include "ui/choicecover.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

class PracticeWindowTest : public WindowTest {
protected:
    // A window whose lab settings `set` has chosen.
    void start_with(const std::function<void(taskfiles::LabSettings&)>& set, QSize screen = {800, 600})
    {
        session = std::make_unique<ui::Session>();
        set(session->lab);
        window = std::make_unique<ui::TaskWindow>(screen, *session, dialogs);
        window->show();
    }

    ui::ChoiceCover* cover(const char* name) const { return window->findChild<ui::ChoiceCover*>(name); }
    bool shown(const char* name) const
    {
        const ui::ChoiceCover* found = cover(name);
        return found != nullptr && found->isVisible();
    }

    // Whether `name` lies over every choice button, so that no press there
    // reaches a picture: each point of the grid is the sheet's, or that of
    // the instruction line or Next, which lie above it.
    bool covers_the_choices(const char* name) const
    {
        QWidget* client = widget("client");
        for (int k = 1; k <= 4; ++k) {
            const QPushButton* button = choice_button(k);
            for (int x = 0; x <= 4; ++x)
                for (int y = 0; y <= 4; ++y) {
                    const QPoint at((button->width() - 1) * x / 4, (button->height() - 1) * y / 4);
                    const QWidget* top = client->childAt(button->mapTo(client, at));
                    const bool allowed = top == cover(name) || top == widget("introlabel") || top == next_button();
                    if (!allowed || (x == 2 && y == 2 && top != cover(name)))
                        return false;
                }
        }
        return true;
    }

    // Items 1..count, of which `practice` are marked in a `practice` column.
    static void write_practice_task(int count, const std::vector<int>& practice, const std::vector<int>& answers)
    {
        TaskFiles::write_task(count, answers);
        std::istringstream lines(ScratchDir::read("tovrin.csv"));
        std::string csv;
        std::getline(lines, csv);
        csv += ",practice\n";
        for (int item = 1; item <= count; ++item) {
            std::string line;
            std::getline(lines, line);
            const bool marked = std::find(practice.begin(), practice.end(), item) != practice.end();
            csv += line + (marked ? ",1\n" : ",0\n");
        }
        ScratchDir::write("tovrin.csv", csv);
    }
};

TEST_F(PracticeWindowTest, InstructionTextCoversTheChoicesUntilTheFirstNext)
{
    TaskFiles::write_task(2, {2});
    // Saved by Notepad: a byte-order mark and CR LF.
    const std::string text = "請仔細聽每一個詞，然後在四張圖片中選出你聽到的那一張。"
                             "每一題只播放一次，請專心。\r\n準備好了請按[下一題]。";
    ScratchDir::write(tovrin::utf8_path("說明.txt"), "\xEF\xBB\xBF" + text + "\r\n");
    start_with([](taskfiles::LabSettings& lab) { lab.instructions = "說明.txt"; });

    ASSERT_TRUE(shown("instructions_screen"));
    const ui::ChoiceCover* screen = cover("instructions_screen");
    EXPECT_EQ(screen->text(), QStringLiteral("請仔細聽每一個詞，然後在四張圖片中選出你聽到的那一張。"
                                             "每一題只播放一次，請專心。\n準備好了請按[下一題]。"));
    EXPECT_TRUE(screen->picture_size().isEmpty());
    EXPECT_TRUE(covers_the_choices("instructions_screen"));
    // Large enough to read from the subject's chair, and wrapped to fit.
    EXPECT_GE(screen->text_pixel_size(), 24);
    const QRect needed = QFontMetrics([&] {
                             QFont font = QApplication::font();
                             font.setPixelSize(screen->text_pixel_size());
                             return font;
                         }()).boundingRect(screen->rect(), Qt::TextWordWrap, screen->text());
    EXPECT_LE(needed.height(), screen->height());
    // The instruction line and Next stay above it.
    EXPECT_TRUE(widget("introlabel")->isVisible());
    EXPECT_EQ(widget("client")->childAt(next_button()->geometry().center()), next_button());

    // A press on the sheet is nobody's response.
    QTest::mouseClick(const_cast<ui::ChoiceCover*>(screen), Qt::LeftButton, {}, screen->rect().center());
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));

    press_next();
    EXPECT_FALSE(shown("instructions_screen"));
    const auto item = shown_item(2);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(counter(), QStringLiteral("1"));
    press_choice(2);
    EXPECT_EQ(log(), "Sub_ID: 000\n" + std::to_string(*item) + ",2,Y\n");
}

// A next subject is shown the instructions as the first was.
TEST_F(PracticeWindowTest, TheNextSubjectSeesTheInstructionsAgain)
{
    TaskFiles::write_task(2, {2});
    ScratchDir::write(tovrin::utf8_path("說明.txt"), "請仔細聽。\n");
    start_with([](taskfiles::LabSettings& lab) { lab.instructions = "說明.txt"; });
    press_next();
    press_choice(2);
    ASSERT_FALSE(shown("instructions_screen"));
    ASSERT_TRUE(window->next_subject("B2"));
    EXPECT_TRUE(shown("instructions_screen"));
    EXPECT_TRUE(covers_the_choices("instructions_screen"));
    press_next();
    EXPECT_FALSE(shown("instructions_screen"));
}

TEST_F(PracticeWindowTest, InstructionPictureFitsTheChoiceAreaKeepingItsShape)
{
    struct Case {
        const char* name;
        QSize size;
        const char* format;
    };
    const Case cases[] = {
        {"wide.png", {400, 100}, "PNG"},
        {"tall.JPG", {90, 300}, "JPEG"},
        {"small.bmp", {40, 30}, "BMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskFiles::write_task(1, {2});
        QImage picture(c.size, QImage::Format_RGB32);
        picture.fill(QColor(20, 90, 200));
        ASSERT_TRUE(picture.save(QString::fromLatin1(c.name), c.format));
        start_with([&](taskfiles::LabSettings& lab) { lab.instructions = c.name; });

        ASSERT_TRUE(shown("instructions_screen"));
        const ui::ChoiceCover* screen = cover("instructions_screen");
        const QSize fitted = screen->picture_size();
        // As large as the sheet allows on one axis, and of the picture's shape.
        EXPECT_TRUE(fitted.width() == screen->width() || fitted.height() == screen->height()) << fitted.width()
                                                                                               << "x" << fitted.height();
        EXPECT_LE(fitted.width(), screen->width());
        EXPECT_LE(fitted.height(), screen->height());
        EXPECT_NEAR(double(fitted.width()) / fitted.height(), double(c.size.width()) / c.size.height(), 0.02);
        EXPECT_TRUE(covers_the_choices("instructions_screen"));
        const QImage painted = const_cast<ui::ChoiceCover*>(screen)->grab().toImage();
        const QColor centre = painted.pixelColor(painted.width() / 2, painted.height() / 2);
        // JPEG is lossy by a few levels.
        EXPECT_LE(std::abs(centre.red() - 20) + std::abs(centre.green() - 90) + std::abs(centre.blue() - 200), 12);

        press_next();
        EXPECT_FALSE(shown("instructions_screen"));
        EXPECT_EQ(shown_item(1), 1);
        window.reset();
    }
}

TEST_F(PracticeWindowTest, InstructionsThatCannotBeShownStopTheStartNamingTheFileAndWhy)
{
    TaskFiles::write_task(1, {2});
    ScratchDir::write("latin1.txt", "Bitte h\xF6ren Sie zu.\n");
    ScratchDir::write("broken.png", "this is not a picture");
    ScratchDir::write("notes.docx", "PK");
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"無此檔.txt", "無此檔.txt: cannot be read: "},
        {"latin1.txt", "latin1.txt: line 1: not valid UTF-8"},
        {"broken.png", "broken.png"},
        {"missing.jpg", "missing.jpg"},
        {"notes.docx", "notes.docx: cannot be shown as instructions: it is neither a text (.txt) nor a picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string error = error_of<std::exception>([&] {
            start_with([&](taskfiles::LabSettings& lab) { lab.instructions = c.file; });
        });
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        window.reset();
    }
}

// Practice items come first and show their mark; the main items show none,
// and only they are in the log and the end box's score.
TEST_F(PracticeWindowTest, PracticeShowsItsMarkThenThePlaceholdersAndStaysOutOfTheScore)
{
    write_practice_task(3, {1, 2}, {2});
    start_with([](taskfiles::LabSettings& lab) {
        lab.practice = true;
        lab.practice_feedback = true;
        lab.feedback_ms = 150;
    });
    EXPECT_EQ(cover("instructions_screen"), nullptr);

    // First practice item, answered right.
    press_next();
    const auto first = shown_item(3);
    ASSERT_TRUE(first == 1 || first == 2);
    press_choice(2);
    ASSERT_TRUE(shown("practice_feedback"));
    EXPECT_EQ(cover("practice_feedback")->text(), QStringLiteral("正確"));
    const QColor right = cover("practice_feedback")->text_colour();
    EXPECT_GT(right.green(), right.red());
    EXPECT_TRUE(covers_the_choices("practice_feedback"));
    EXPECT_TRUE(shows_placeholders());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown("practice_feedback"); }));
    EXPECT_FALSE(shown("practice_over"));

    // The other practice item, answered wrong: its mark, then the word that
    // the main items follow, until Next.
    press_next();
    const auto second = shown_item(3);
    ASSERT_TRUE(second == 1 || second == 2);
    EXPECT_NE(second, first);
    press_choice(1);
    ASSERT_TRUE(shown("practice_feedback"));
    EXPECT_EQ(cover("practice_feedback")->text(), QStringLiteral("錯誤"));
    const QColor wrong = cover("practice_feedback")->text_colour();
    EXPECT_GT(wrong.red(), wrong.green());
    EXPECT_FALSE(shown("practice_over"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown("practice_over"); }));
    EXPECT_FALSE(shown("practice_feedback"));
    EXPECT_TRUE(covers_the_choices("practice_over"));

    // The main item: no mark.
    press_next();
    EXPECT_FALSE(shown("practice_over"));
    EXPECT_EQ(shown_item(3), 3);
    EXPECT_EQ(counter(), QStringLiteral("3"));
    press_choice(2);
    EXPECT_FALSE(shown("practice_feedback"));
    EXPECT_FALSE(shown("practice_over"));

    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].text, QStringLiteral("辨識作業完畢，共聽對 1 題，請檢視記錄檔!"));
    EXPECT_EQ(log(), "Sub_ID: 000\n3,2,Y\n");
    // The data file has every response, each with its practice cell.
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("practice"), "1");
    EXPECT_EQ(rows[0].at("correct"), "Y");
    EXPECT_EQ(rows[1].at("practice"), "1");
    EXPECT_EQ(rows[1].at("correct"), "N");
    EXPECT_EQ(rows[2].at("practice"), "0");
    EXPECT_EQ(rows[2].at("correct"), "Y");
    for (const auto& row : rows)
        EXPECT_EQ(row.at("reason"), "");
}

// With strict presses every press gets its row, a practice item's too: a
// double-click's second press lands on the mark that the first put up, and
// a press on the word that practice is over lands on the placeholders.
TEST_F(PracticeWindowTest, PressesOnThePracticeSheetsAreRecordedApartWithStrictPresses)
{
    write_practice_task(2, {1}, {2});
    start_with([](taskfiles::LabSettings& lab) {
        lab.practice = true;
        lab.practice_feedback = true;
        lab.feedback_ms = 60000;   // up until the test is done with it
        lab.strict_presses = true;
    });
    // Sent where the pointer is: to whatever lies on top at button k's centre.
    const auto send = [&](int k, QEvent::Type type) {
        QPushButton* button = choice_button(k);
        QWidget* client = widget("client");
        const QPoint centre = button->mapTo(client, button->rect().center());
        QWidget* top = client->childAt(centre);
        ASSERT_NE(top, nullptr);
        const QPointF global = client->mapToGlobal(QPointF(centre));
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, top->mapFromGlobal(global), global, Qt::LeftButton,
                          down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(top, &event);
    };
    press_next();
    send(2, QEvent::MouseButtonPress);
    send(2, QEvent::MouseButtonRelease);
    ASSERT_TRUE(shown("practice_feedback"));
    send(2, QEvent::MouseButtonDblClick);
    send(2, QEvent::MouseButtonRelease);
    send(3, QEvent::MouseButtonPress);
    send(3, QEvent::MouseButtonRelease);
    EXPECT_TRUE(shown("practice_feedback"));
    const auto rows = trial_rows();
    EXPECT_EQ(column(rows, "event"), (std::vector<std::string>{"response", "double click", "placeholder press"}));
    EXPECT_EQ(column(rows, "choice"), (std::vector<std::string>{"2", "2", "3"}));
    EXPECT_EQ(log(), "") << "practice is not in the log";
}

// Without feedback, practice is still apart from the score and the log; a
// Next during the word that practice is over takes it away.
TEST_F(PracticeWindowTest, PracticeWithoutFeedbackShowsNoMark)
{
    write_practice_task(2, {1}, {2});
    start_with([](taskfiles::LabSettings& lab) { lab.practice = true; });
    press_next();
    EXPECT_EQ(shown_item(2), 1);
    press_choice(2);
    EXPECT_EQ(cover("practice_feedback"), nullptr);
    EXPECT_TRUE(shown("practice_over"));
    EXPECT_TRUE(shows_placeholders());
    press_next();
    EXPECT_FALSE(shown("practice_over"));
    EXPECT_EQ(shown_item(2), 2);
    press_choice(3);
    EXPECT_EQ(dialogs.boxes().at(0).text, QStringLiteral("辨識作業完畢，共聽對 0 題，請檢視記錄檔!"));
    EXPECT_EQ(log(), "Sub_ID: 000\n2,3,N\n");
}

// Off (the default), a practice column is one further column like any other.
TEST_F(PracticeWindowTest, PracticeColumnWithPracticeOffIsAnItemLikeAnyOther)
{
    write_practice_task(2, {1, 2}, {2});
    start();
    press_next();
    press_choice(2);
    press_next();
    press_choice(2);
    EXPECT_EQ(cover("practice_feedback"), nullptr);
    EXPECT_EQ(cover("practice_over"), nullptr);
    EXPECT_EQ(dialogs.boxes().at(0).text, QStringLiteral("辨識作業完畢，共聽對 2 題，請檢視記錄檔!"));
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("practice"), "1");
}

}  // namespace
}  // namespace tovrin::testing
