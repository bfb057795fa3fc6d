// The task's start: the settings file read before the window, and what the
// command line asks of the start.
#include <QLabel>

#include <filesystem>

#include "support/trial_rows.hpp"
#include "taskfiles/settingsfile.hpp"
#include "ui/console.hpp"
#include "ui/startup.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class StartUp : public WindowTest {};

// A wrong settings file stops the task before its window: the console and
// a box say why, and nothing is written.
TEST_F(StartUp, AWrongSettingsFileKeepsTheTaskFromStarting)
{
    TaskFiles::write_task(2);
    ScratchDir::write("tovrin.ini", "keyboard=on\r\nstrict_press=on\r\n");
    CaptureStderr();
    const int status = ui::run_task({}, dialogs);
    const std::string console = GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(console.find("tovrin: tovrin.ini: line 2: unknown key `strict_press`; did you mean `strict_presses`?"),
              std::string::npos)
        << console;
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("warn"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("設定檔有誤"));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("did you mean `strict_presses`?"))) << boxes[0].text.toStdString();
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));
    EXPECT_FALSE(std::filesystem::exists("selkar_trials.csv"));
}

// --subject, --list and --seed: the subject set with its log line, that
// list loaded, that seed's order, and the settings in force on every row.
TEST_F(StartUp, TheCommandLinesSubjectListAndSeedStartTheTask)
{
    TaskFiles::write_task(3, {2}, "other.csv");
    ScratchDir::write("tovrin.ini", "keyboard = on\r\n");
    ui::TaskStart start;
    start.subject = "S9";
    start.item_list = "other.csv";
    start.seed = 42;
    session = std::make_unique<ui::Session>(*start.seed);
    ASSERT_TRUE(ui::prepare_session(*session, start, dialogs));
    EXPECT_TRUE(session->lab.keyboard);
    window = std::make_unique<ui::TaskWindow>(QSize{800, 600}, *session, dialogs);
    ui::begin_session(*session, start);
    window->show();
    EXPECT_EQ(session->state.loadedcsv, "other.csv");
    EXPECT_EQ(session->state.subno, "S9");
    EXPECT_EQ(log(), "Sub_ID: S9\n");
    EXPECT_TRUE(dialogs.boxes().empty());

    std::vector<std::string> order;
    for (int n = 0; n < 3; ++n) {
        press_next();
        order.push_back(taskfiles::text_form(session->state.itemno));
        press_choice(2);
    }
    // The same seed draws the same order from the same list.
    task::TaskState again("unused.txt", 42);
    task::TaskSettings settings;
    settings.csvfile = "other.csv";
    task::readcsv(settings, again);
    for (const std::string& item : order) {
        again.picksti();
        EXPECT_EQ(taskfiles::text_form(again.itemno), item);
        again.dropsti();
    }
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.at("seed"), "42");
        EXPECT_EQ(row.at("subject"), "S9");
        EXPECT_EQ(row.at("item_list"), "other.csv");
        EXPECT_EQ(row.at("settings"), "keyboard=on");
    }
}

// Without a settings file nothing is in force and the rows say so.
TEST_F(StartUp, WithoutASettingsFileTheTaskRunsAsItAlwaysHas)
{
    TaskFiles::write_task(1);
    session = std::make_unique<ui::Session>();
    ASSERT_TRUE(ui::prepare_session(*session, {}, dialogs));
    window = std::make_unique<ui::TaskWindow>(QSize{800, 600}, *session, dialogs);
    ui::begin_session(*session, {});
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));
    press_next();
    press_choice(2);
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("settings"), "");
    EXPECT_EQ(log(), "Sub_ID: 000\n1,2,Y\n");
}

// Only a console of the program's own, that standard error goes to, closes
// unread at its end (Explorer's double-click); from cmd.exe or with the
// output in a file the lines stay, and a box would hold up a script.
TEST(StartErrors, GoIntoABoxOnlyWhenTheirConsoleGoesWithTheProgram)
{
    struct Case {
        unsigned long processes;
        bool error_to_console;
        bool box;
    };
    for (const Case& c : {Case{1, true, true}, Case{1, false, false}, Case{2, true, false}, Case{3, true, false},
                          Case{0, false, false}})
        EXPECT_EQ(ui::start_errors_need_a_box(c.processes, c.error_to_console), c.box)
            << c.processes << " processes, standard error to the console: " << c.error_to_console;
}

// Qt's own warnings during a session take the writer's way too, in their
// place among the program's lines, and everything is out at its end.
TEST(ConsoleWriter, QtsWarningsKeepTheirPlaceAmongTheLines)
{
    CaptureStderr();
    {
        const ui::ConsoleWriter writer;
        ui::error_line("first");
        qWarning("second");
        ui::report_error("third", "why");
    }
    EXPECT_EQ(GetCapturedStderr(), "first\nsecond\nthird: why\n");
}

}  // namespace
}  // namespace tovrin::testing
