// The task window with what a lab turns on for its subjects: pictures that
// keep their shape, keys for the buttons, a full screen.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "../media/test_pictures.hpp"
#include "support/trial_rows.hpp"
#include "taskfiles/settingsfile.hpp"
#include "ui/setupmenus.hpp"
#include "ui/taskkeys.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using taskfiles::LabSettings;

// Adds lab settings to the window fixture, along with input whose time stamps the test chooses and
// pixel reads from painted buttons. Key events made here go straight to a widget through
// sendEvent, so tests that depend on shortcuts or real modifiers use QTest::keyClick instead.
class LabWindowTest : public WindowTest {
protected:
    // The window is built on the session that this call creates, so the session has to outlive it.
    // A test that starts twice calls window.reset() first; otherwise the assignment to session
    // would destroy the one that the old window still uses.
    void start_with(const LabSettings& lab, QSize screen = {800, 600})
    {
        session = std::make_unique<ui::Session>();
        session->lab = lab;
        window = std::make_unique<ui::TaskWindow>(screen, *session, dialogs);
        window->show_task();
    }

    static LabSettings keep_shape()
    {
        LabSettings lab;
        lab.keep_picture_shape = true;
        return lab;
    }

    static LabSettings keyboard()
    {
        LabSettings lab;
        lab.keyboard = true;
        return lab;
    }

    // Milliseconds on the steady clock, as a window system stamps input.
    static std::uint64_t now_ms()
    {
        using namespace std::chrono;
        // Set once, at the first call, so all stamps of a run share one origin. The hour taken off
        // makes the first stamp about 3,600,000 ms: a test can subtract from a stamp without
        // wrapping below zero, and the value still fits the int that QTest keeps.
        static const auto start = steady_clock::now() - hours(1);
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
    }

    // A key's press and release as the window system sends them, to
    // whatever widget has the focus.
    static void tap(QWidget* focus, Qt::Key key, std::uint64_t stamp = now_ms(), bool repeat = false)
    {
        // Both events carry the same stamp, so the press and its release seem to take no time. The
        // default stamp is read anew at each call.
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
            send_key(focus, type, key, stamp, repeat);
    }
    static void send_key(QWidget* focus, QEvent::Type type, Qt::Key key, std::uint64_t stamp, bool repeat)
    {
        // A line edit inserts the event's text, not its key code, so digits need theirs for the
        // dialog test, where Key_1 must type "1". The digit key codes are consecutive: Key_3 -
        // Key_0 is 3, which gives u'3'. Keys other than digits and Space carry no text here.
        const QString text = key >= Qt::Key_0 && key <= Qt::Key_9 ? QString(QChar(u'0' + (key - Qt::Key_0)))
                             : key == Qt::Key_Space                ? QStringLiteral(" ")
                                                                   : QString();
        QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
        // A key event built by hand has the stamp 0, so the stamp is set before the event is sent.
        // sendEvent returns after the event is handled, which lets tests check the result on the
        // next line.
        event.setTimestamp(stamp);
        QApplication::sendEvent(focus, &event);
    }

    // Button k's picture area as painted.
    QImage picture_area(int k) const
    {
        // The grab holds the whole button. Cutting off the border at the left and top and taking
        // the icon's size leaves the picture area, so pixel (0, 0) of the result is that area's
        // corner, whether or not the picture reaches it.
        QPushButton* button = choice_button(k);
        const int border = WindowLayout::choice_border;
        return button->grab().toImage().copy(QRect(QPoint(border, border), button->iconSize()));
    }

    QColor button_colour(int k) const { return choice_button(k)->palette().color(QPalette::Button); }
};

// 300 x 600: blue, with a red disc as wide as the picture in its middle.
QImage portrait_disc()
{
    // The disc spans rows 150 to 450 of 600, so blue remains above and below it. That lets a test
    // tell the picture's own edge from the button's colour and measure the disc both ways for
    // stretching.
    QImage picture(300, 600, QImage::Format_RGB32);
    picture.fill(qRgb(0, 0, 255));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 0, 0));
    painter.drawEllipse(QRectF(0, 150, 300, 300));
    return picture;
}

// The limits leave room for scaling and JPEG loss. A blended edge pixel such as (128, 0, 127)
// counts as neither red nor blue.
bool is_red(QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }
bool is_blue(QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; }

// How many pixels are red on the line from `from` in steps of `step`.
int red_run(const QImage& image, QPoint from, QPoint step)
{
    // Counts the red pixels along the whole line, gaps included, up to the image's edge. The step
    // must not be (0, 0), or the loop would never leave the image.
    int length = 0;
    for (QPoint at = from; image.rect().contains(at); at += step)
        length += is_red(image.pixelColor(at)) ? 1 : 0;
    return length;
}

TEST_F(LabWindowTest, KeptPicturesAreLetterboxedInTheButtonsColourAndTurnedUpright)
{
    TaskFiles::write_task(1);
    // Replaces the picture that write_task made, under the same name, so the item list can go on
    // naming it. All files have to be in place before the window starts.
    ASSERT_TRUE(portrait_disc().save("pic/" + QString::fromStdString(TaskFiles::picture_name(1, 1)), "PNG"));
    // Stored on its side, red left of blue; EXIF orientation 6 puts red on top.
    QImage sideways(400, 200, QImage::Format_RGB32);
    // Turned, the picture is 200 x 400, the same 1:2 shape as the portrait, so both fill the same
    // part of their buttons.
    sideways.fill(qRgb(0, 0, 255));
    QPainter(&sideways).fillRect(0, 0, 200, 200, qRgb(255, 0, 0));
    const std::string jpeg = with_exif_orientation(jpeg_file(sideways, JpegLayout::baseline), 6);
    const std::string turned = "turned.jpg";
    ScratchDir::write("pic/" + turned, jpeg);
    // Two items alike, so that the buttons stay enabled after the first response.
    ScratchDir::write("tovrin.csv", "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n1," +
                                        TaskFiles::sound_name(1) + "," + TaskFiles::picture_name(1, 1) + "," +
                                        turned + "," + TaskFiles::picture_name(1, 3) + "," +
                                        TaskFiles::picture_name(1, 4) + ",2\n2," + TaskFiles::sound_name(1) + "," +
                                        TaskFiles::picture_name(1, 1) + "," + turned + "," +
                                        TaskFiles::picture_name(1, 3) + "," + TaskFiles::picture_name(1, 4) + ",2\n");
    start_with(keep_shape());
    press_next();

    // 800 x 600 with Next kept clear: a picture area of 278 x 256, in which
    // the portrait is 128 x 256, centred.
    const QImage disc = picture_area(1);
    ASSERT_EQ(disc.size(), QSize(278, 256));
    const int middle = disc.height() / 2;
    // Columns 2 and 275 lie well inside the side bars, which are 75 pixels wide, at the top,
    // middle and bottom rows alike.
    for (const int y : {2, middle, disc.height() - 3}) {
        EXPECT_TRUE(WindowTest::same_colour(disc.pixelColor(2, y), button_colour(1))) << "left edge, row " << y;
        EXPECT_TRUE(WindowTest::same_colour(disc.pixelColor(disc.width() - 3, y), button_colour(1)))
            << "right edge, row " << y;
    }
    EXPECT_TRUE(is_blue(disc.pixelColor(disc.width() / 2, 1))) << "the picture reaches the top";
    EXPECT_TRUE(is_blue(disc.pixelColor(disc.width() / 2, disc.height() - 2))) << "and the bottom";
    // The height sets the scale: 256 / 600 turns the width of 300 into 128, which leaves (278 -
    // 128) / 2 = 75 pixels on either side. The picture thus covers columns 75 to 202; 72 and 205
    // are just outside. Row 28 lies above the disc, which spans rows 64 to 192, so the picture is
    // blue there from edge to edge.
    EXPECT_TRUE(is_blue(disc.pixelColor(75, middle - 100)));
    EXPECT_TRUE(is_blue(disc.pixelColor(202, middle - 100)));
    EXPECT_TRUE(WindowTest::same_colour(disc.pixelColor(72, middle - 100), button_colour(1)));
    EXPECT_TRUE(WindowTest::same_colour(disc.pixelColor(205, middle - 100), button_colour(1)));
    // The circle is still a circle.
    const int across = red_run(disc, {0, middle}, {1, 0});
    // Stretched over the whole area, the disc would measure 278 across and 128 down. The
    // tolerances allow for blended pixels at its rim.
    const int down = red_run(disc, {disc.width() / 2, 0}, {0, 1});
    EXPECT_NEAR(across, 128, 3);
    EXPECT_NEAR(down, across, 2);

    // Upright: 128 x 256 again (200 x 400 as shown), red over blue.
    const QImage upright = picture_area(2);
    // Left unturned, the 400 x 200 picture would be 278 x 139 and reach column 2 in the middle
    // row. Rows 64 and 192 sample the middle of the upper and the lower half.
    EXPECT_TRUE(WindowTest::same_colour(upright.pixelColor(2, middle), button_colour(2)));
    EXPECT_TRUE(is_red(upright.pixelColor(upright.width() / 2, middle / 2)));
    EXPECT_TRUE(is_blue(upright.pixelColor(upright.width() / 2, middle + middle / 2)));

    // The placeholder keeps its shape too (64 x 48: the full width here).
    press_choice(1);
    const QImage placeholder = picture_area(1);
    // Scaled by 278 / 64, the placeholder is about 208 pixels high, which leaves some 23 rows of
    // the button's colour above and below it. Row 2 falls in that bar and the middle row in the
    // placeholder.
    EXPECT_TRUE(WindowTest::same_colour(placeholder.pixelColor(placeholder.width() / 2, 2), button_colour(1)));
    EXPECT_TRUE(WindowTest::same_colour(placeholder.pixelColor(placeholder.width() / 2, middle),
                                        TaskFiles::placeholder_colour()));
}

TEST_F(LabWindowTest, NextCoversNoPictureWhenShapesAreKept)
{
    TaskFiles::write_task(1);
    for (const QSize screen : {QSize(800, 600), QSize(1024, 768), QSize(1366, 768), QSize(1920, 1080)}) {
        SCOPED_TRACE(std::to_string(screen.width()) + " x " + std::to_string(screen.height()));
        start_with(keep_shape(), screen);
        QWidget* client = widget("client");
        // The expected places come from the same layout function for the same screen, so these
        // checks show that the widgets follow the layout. The test for overlap below does not
        // depend on the layout's numbers being right.
        const WindowLayout layout = window_layout(screen, true);
        EXPECT_EQ(next_button()->geometry(), layout.next_button);
        for (int k = 1; k <= 4; ++k) {
            QPushButton* button = choice_button(k);
            // A widget's geometry() is relative to its own parent. Mapping the button into the
            // client area gives it the coordinates in which Next's rectangle is compared.
            const QRect shown(button->mapTo(client, QPoint(0, 0)), button->size());
            EXPECT_EQ(shown, layout.choice_buttons[static_cast<std::size_t>(k - 1)]) << "button " << k;
            EXPECT_FALSE(shown.intersects(next_button()->geometry())) << "button " << k;
            EXPECT_EQ(button->iconSize(), layout.picture);
        }
        // Gone before the next round's start_with replaces the session it was built on.
        window.reset();
    }
}

// The response rows of a one-item task answered 2, less what differs from
// run to run.
std::vector<TrialRecord> comparable(std::vector<TrialRecord> rows)
{
    // The rows come in by value, so the caller's records keep their columns. rt_ms is checked
    // before it is erased: its value differs between runs, but it must be there.
    for (TrialRecord& row : rows) {
        EXPECT_FALSE(row.at("rt_ms").empty()) << "the press has its own time";
        for (const char* varies : {"session", "rt_ms", "onset_ms", "sound_ms", "pictures_ms", "time",
                                   "presentation_time", "seed", "onset_doubt_ms"})
            row.erase(varies);
    }
    return rows;
}

TEST_F(LabWindowTest, KeysActAsPressesOfTheirButtonsWhereverTheFocusIs)
{
    TaskFiles::write_task(2, {2});
    // By mouse, then by keys, each in a fresh folder state.
    start();
    // QTest stamps its mouse events from this counter, which does not follow the real time by
    // itself. Setting it before each press puts the mouse on the same clock as tap(), so the
    // reaction times of both runs come from comparable stamps.
    QTest::lastMouseTimestamp = static_cast<int>(now_ms());
    press_next();
    // No subject answers within the millisecond that the time stamps resolve.
    QTest::qWait(20);
    QTest::lastMouseTimestamp = static_cast<int>(now_ms());
    press_choice(2);
    QTest::lastMouseTimestamp = static_cast<int>(now_ms());
    press_choice(3);
    const auto by_mouse = comparable(trial_rows());
    const std::string mouse_log = log();
    // The window goes first, then its files. Rows left from the mouse run would otherwise be read
    // together with those of the keys, and the count of two below would not hold.
    window.reset();
    std::filesystem::remove("selkar_trials.csv");
    std::filesystem::remove("selkar.txt");

    start_with(keyboard());
    tap(window.get(), Qt::Key_Space);
    wait_for_presentation();
    EXPECT_EQ(counter(), QStringLiteral("1"));
    QTest::qWait(20);
    tap(choice_button(1), Qt::Key_2);       // the key counts, not the button it reached
    tap(widget("introlabel"), Qt::Key_3);
    const auto by_keys = comparable(trial_rows());
    ASSERT_EQ(by_keys.size(), 2u);
    EXPECT_EQ(by_keys[0].at("choice"), "2");
    EXPECT_EQ(by_keys[1].at("choice"), "3");
    EXPECT_EQ(by_keys[0].at("pictures_shown"), "Y");
    // The items come in random order: compare the responses' shape.
    ASSERT_EQ(by_mouse.size(), by_keys.size());
    for (std::size_t i = 0; i < by_keys.size(); ++i)
        for (const char* same : {"event", "choice", "response_number", "pictures_shown", "correct"})
            EXPECT_EQ(by_keys[i].at(same), by_mouse[i].at(same)) << same << " of row " << i;
    // Takes the item numbers from the rows themselves, as their order is random. If item 2 came
    // first, the log expected is "Sub_ID: 000", then "2,2,Y", then "1,3,N".
    const auto as_log = [](const std::vector<TrialRecord>& rows) {
        return "Sub_ID: 000\n" + rows[0].at("item") + ",2,Y\n" + rows[1].at("item") + ",3,N\n";
    };
    EXPECT_EQ(mouse_log, as_log(by_mouse));
    EXPECT_EQ(log(), as_log(by_keys));
}

// A shortcut of the window's on a lab's key would take it before it arrives.
TEST_F(LabWindowTest, KeysGoBeforeAShortcutOnTheSameKey)
{
    TaskFiles::write_task(2);
    // The round without the keyboard is the control: it shows that the shortcut does fire on Space
    // here. Without it, a count of 0 in the second round could just mean that the shortcut never
    // worked.
    for (const bool keys : {false, true}) {
        SCOPED_TRACE(keys ? "keyboard" : "no keyboard");
        start_with(keys ? keyboard() : LabSettings{});
        auto* shortcut = new QAction(window.get());
        shortcut->setShortcut(QKeySequence(Qt::Key_Space));
        window->addAction(shortcut);
        int triggered = 0;
        QObject::connect(shortcut, &QAction::triggered, [&] { ++triggered; });
        // A window's shortcut fires only while its window is active, so the test waits for that
        // before the key.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Not tap(): an event sent straight to the widget would pass by the shortcut handling that
        // this test is about.
        QTest::keyClick(window.get(), Qt::Key_Space);
        EXPECT_EQ(triggered, keys ? 0 : 1);
        EXPECT_EQ(window->presenting(), keys);
        wait_for_presentation();
        window.reset();
    }
}

TEST_F(LabWindowTest, KeyPressesTakeTheirEventsTimeStampsAndIgnoreRepeats)
{
    TaskFiles::write_task(2);
    start_with(keyboard());
    tap(window.get(), Qt::Key_Space);
    wait_for_presentation();
    // Longer than the 80 ms taken off the second stamp below, so that this earlier stamp still
    // falls after the presentation. With a shorter wait the press could count as made before the
    // pictures.
    QTest::qWait(120);
    const std::uint64_t pressed = now_ms();
    tap(window.get(), Qt::Key_1, pressed);
    tap(window.get(), Qt::Key_1, pressed, true);   // held down: repeats
    tap(window.get(), Qt::Key_2, pressed - 80);
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u) << "a repeat is no press";
    EXPECT_EQ(rows[0].at("choice"), "1");
    EXPECT_EQ(rows[1].at("choice"), "2");
    // Both reaction times count from the same onset, so the stamps' difference shows up in the
    // rows: 125 ms for the first press would mean 45 ms for the second. This can be checked only
    // where press times come from the events' own stamps.
    if (ui::platform_press_time_source == ui::PressTimeSource::window_system) {
        EXPECT_NEAR(std::stod(rows[0].at("rt_ms")) - std::stod(rows[1].at("rt_ms")), 80.0, 2.0)
            << "the second press's own stamp was 80 ms earlier";
    }
    // A repeated Next presents nothing either.
    tap(window.get(), Qt::Key_Space, now_ms(), true);
    // The task has a second item, so a Next that counted would present it and raise showno to 2.
    EXPECT_FALSE(window->presenting());
    EXPECT_EQ(session->state.showno, 1);
}

// Without the lab's keys a focused button clicks on Space's release; held
// down, the window system repeats the press until then.
TEST_F(LabWindowTest, SpaceHeldOnAFocusedButtonIsTimedFromItsFirstPress)
{
    TaskFiles::write_task(2);
    start_with(LabSettings{});
    press_next();
    QPushButton* button = choice_button(2);
    button->setFocus();
    // Taken just before the press is sent, as the reference for the reaction time expected below.
    const auto first_press = std::chrono::steady_clock::now();
    send_key(button, QEvent::KeyPress, Qt::Key_Space, now_ms(), false);
    QTest::qWait(300);
    // A held key arrives as pairs of release and press, all marked as repeats. The button must not
    // click on these releases; the single row below shows that only the final, unmarked one did.
    for (int repeat = 0; repeat < 3; ++repeat) {
        send_key(button, QEvent::KeyRelease, Qt::Key_Space, now_ms(), true);
        send_key(button, QEvent::KeyPress, Qt::Key_Space, now_ms(), true);
        QTest::qWait(30);
    }
    send_key(button, QEvent::KeyRelease, Qt::Key_Space, now_ms(), false);
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("choice"), "2");
    const auto shown = window->presentation_times().pictures_shown;
    ASSERT_TRUE(shown.has_value());
    // The final release comes about 300 + 3 * 30 = 390 ms after the first press. The tolerance of
    // 100 ms allows for a slow machine yet still tells the first press from the repeats.
    const double first_ms = std::chrono::duration<double, std::milli>(first_press - *shown).count();
    // The repeats came 300 ms and more after it.
    EXPECT_NEAR(std::stod(rows[0].at("rt_ms")), first_ms, 100.0) << "timed from a repeat";
}

// Keys named on the keypad, pressed as the window system sends them.
TEST_F(LabWindowTest, KeypadKeysActAndTheRowsDigitsDoNot)
{
    TaskFiles::write_task(2);
    LabSettings lab = keyboard();
    // The "Num+" names bind the keypad's digits alone, unlike a plain "1", which takes the digit
    // from either place.
    lab.choice_keys = {"Num+1", "Num+2", "Num+3", "Num+4"};
    lab.next_key = "Num+0";
    start_with(lab);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The row's digit is tried before the keypad's, while nothing is presented. In the opposite
    // order, a presentation already running would hide whether this key had started one.
    QTest::keyClick(window.get(), Qt::Key_0);
    EXPECT_FALSE(window->presenting()) << "the row's 0 is not the keypad's";
    QTest::keyClick(window.get(), Qt::Key_0, Qt::KeypadModifier);
    ASSERT_TRUE(window->presenting()) << "the keypad's 0 is Next";
    wait_for_presentation();
    QTest::keyClick(window.get(), Qt::Key_3);
    EXPECT_TRUE(trial_rows().empty()) << "the row's 3 is not the keypad's";
    // Shift does not stop a keypad key from acting, so the row must appear with both modifiers
    // set.
    QTest::keyClick(window.get(), Qt::Key_3, Qt::KeypadModifier | Qt::ShiftModifier);
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("choice"), "3");
}

TEST_F(LabWindowTest, KeyPressedDuringThePresentationIsHeldAsAClickWouldBe)
{
    TaskFiles::write_task(1, {4});
    start_with(keyboard());
    tap(window.get(), Qt::Key_Space);
    ASSERT_TRUE(window->presenting());
    // The press comes before the pictures are up. It is kept and recorded once they are, which is
    // why its row says "N" under pictures_shown while its choice still counts as right.
    tap(window.get(), Qt::Key_4);
    EXPECT_TRUE(trial_rows().empty()) << "held until the pictures are up";
    wait_for_presentation();
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("choice"), "4");
    EXPECT_EQ(rows[0].at("pictures_shown"), "N");
    EXPECT_EQ(log(), "Sub_ID: 000\n1,4,Y\n");
    // The last item: the end box, after which the keys do nothing.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, QStringLiteral("The end"));
    tap(window.get(), Qt::Key_1);
    EXPECT_EQ(trial_rows().size(), 1u);
}

TEST_F(LabWindowTest, KeysDoNothingWithoutTheSettingOrWhileADialogIsOpen)
{
    TaskFiles::write_task(2);
    // Started with the default settings, where neither the Next key nor a choice key does
    // anything.
    start();
    tap(window.get(), Qt::Key_Space);
    tap(window.get(), Qt::Key_1);
    EXPECT_FALSE(window->presenting());
    EXPECT_EQ(counter(), QStringLiteral("0"));
    window.reset();

    start_with(keyboard());
    ui::AudioFormatDialog* format = window->menus().popupwin();
    ASSERT_NE(format, nullptr);
    tap(window.get(), Qt::Key_Space);
    // The field holds 22050 and the digit goes in at its end, giving 220501. The key has to reach
    // the field as text and must not count as a choice.
    tap(format->entry1(), Qt::Key_1);
    EXPECT_FALSE(window->presenting()) << "a dialog is open";
    EXPECT_EQ(format->entry1()->text(), QStringLiteral("220501")) << "its field takes the key";
    format->close();
    // tap() hands the event to the window directly, past the blocking that Qt applies to real
    // input under a modal dialog. The refusal therefore has to come from the task's own key
    // handling.
    QDialog modal(window.get());
    modal.setModal(true);
    modal.show();
    tap(window.get(), Qt::Key_Space);
    EXPECT_FALSE(window->presenting()) << "a modal dialog is open";
    modal.close();
    // The same key acts once both dialogs are closed, which shows that they, and not the settings,
    // were what held it back.
    tap(window.get(), Qt::Key_Space);
    EXPECT_TRUE(window->presenting());
    wait_for_presentation();
}

// The real end box on a full screen, met by a subject still at the keys:
// the task's keys leave it up, the operator's Enter closes it.
TEST(RealDialogs, EndBoxTakesEnterButNotTheTasksKeys)
{
    SoundCapture::instance().clear();
    // This test has no fixture, so it sets up its own folder, session and dialogs. The order of
    // the declarations matters: locals are destroyed in reverse, so the window goes before the
    // dialogs and the session it uses, and the folder goes last.
    ScratchDir dir;
    TaskFiles::write_task(1);
    ui::Session session;
    session.lab.keyboard = true;
    session.lab.fullscreen = true;
    ui::QtDialogs real;
    ui::TaskWindow window({800, 600}, session, real);
    window.show_task();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Space);
    ASSERT_TRUE(window.presenting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.presenting(); }, 10000));

    enum class Step { waiting, keys_pressed, enter_pressed, left_up };
    Step step = Step::waiting;
    QStringList seen;
    bool up_after_keys = false;
    QTimer driver;
    // The key that ends the task returns only after the end box has closed, so the box must be
    // worked from a timer that runs in the box's own event loop. One step is taken per tick, which
    // gives the box time to act on the keys before its state is read.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        // Looked up afresh at every tick, as the box may have closed since the last one; a pointer
        // kept from an earlier tick could dangle.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        switch (step) {
        case Step::waiting:
            if (box == nullptr)
                return;
            seen << box->windowTitle() << box->text();
            // Next again, a choice key, and Esc, as a subject might.
            for (const Qt::Key key : {Qt::Key_Space, Qt::Key_1, Qt::Key_Escape})
                QTest::keyClick(box->windowHandle(), key);
            step = Step::keys_pressed;
            return;
        case Step::keys_pressed:
            up_after_keys = box != nullptr && box->isVisible();
            if (box != nullptr)
                QTest::keyClick(box->windowHandle(), Qt::Key_Return);
            // If Enter closes the box, its event loop ends and the step stays here. Another tick
            // with the box still up moves on to left_up, which the last check reports.
            step = Step::enter_pressed;
            return;
        case Step::enter_pressed:
            // Enter left it up: closed here so that the test ends.
            if (box != nullptr)
                box->accept();
            step = Step::left_up;
            return;
        case Step::left_up:
            return;
        }
    });
    driver.start(50);
    QTest::keyClick(&window, Qt::Key_2);   // the last pick, right: the end box
    driver.stop();

    EXPECT_EQ(seen, (QStringList{QStringLiteral("The end"), QStringLiteral("辨識作業完畢，共聽對 1 題，請檢視記錄檔!")}));
    // If one of the task's keys closes the box, the loop ends before the next tick and this stays
    // false.
    EXPECT_TRUE(up_after_keys) << "a key of the task closed the end box";
    EXPECT_EQ(step, Step::enter_pressed) << "Enter did not close the end box";
}

// The button expected is 1 to 4 for a choice, TaskKeys::next for Next, or nullopt for a key that
// stands for none.
struct KeyCase {
    const char* label;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::optional<int> button;
};

TEST(TaskKeys, StandForTheirButtonsAloneOrWithShiftOrOnTheKeypad)
{
    // A key's place in the list is its button: "A" is third and so stands for choice 3, "F5" for
    // choice 4.
    const ui::TaskKeys keys({"1", "2", "A", "F5"}, "Space");
    const KeyCase cases[] = {
        {"digit", Qt::Key_1, Qt::NoModifier, 1},
        {"digit on the keypad", Qt::Key_2, Qt::KeypadModifier, 2},
        {"digit with Shift, as AZERTY types it", Qt::Key_1, Qt::ShiftModifier, 1},
        {"letter", Qt::Key_A, Qt::NoModifier, 3},
        {"function key", Qt::Key_F5, Qt::NoModifier, 4},
        {"Next", Qt::Key_Space, Qt::NoModifier, ui::TaskKeys::next},
        {"with Ctrl", Qt::Key_1, Qt::ControlModifier, std::nullopt},
        {"another key", Qt::Key_3, Qt::NoModifier, std::nullopt},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.label);
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(keys.button_of(event), c.button);
    }
    const ui::TaskKeys keypad({"Num+1", "Num+2", "Num+3", "Num+4"}, "Num+0");
    const KeyCase keypad_cases[] = {
        {"keypad digit", Qt::Key_1, Qt::KeypadModifier, 1},
        {"keypad digit with Shift", Qt::Key_4, Qt::KeypadModifier | Qt::ShiftModifier, 4},
        {"keypad Next", Qt::Key_0, Qt::KeypadModifier, ui::TaskKeys::next},
        {"the row's digit", Qt::Key_1, Qt::NoModifier, std::nullopt},
        {"keypad digit with Ctrl", Qt::Key_1, Qt::KeypadModifier | Qt::ControlModifier, std::nullopt},
    };
    for (const KeyCase& c : keypad_cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(keypad.button_of(QKeyEvent(QEvent::KeyPress, c.key, c.modifiers)), c.button);
    }
    // A modifier that is part of the key's name is required: "Ctrl+1" takes Ctrl with 1, and 1
    // alone no longer counts.
    const ui::TaskKeys with_modifier({"Ctrl+1", "2", "3", "4"}, "Return");
    EXPECT_EQ(with_modifier.button_of(QKeyEvent(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier)), 1);
    EXPECT_EQ(with_modifier.button_of(QKeyEvent(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier)), std::nullopt);
}

// Every key name that the settings file takes, in its one spelling, is a
// key that the window knows: the file checks the names before the window
// parses them, and the two must not part.
TEST(TaskKeys, KnowEveryKeyNameThatTheSettingsFileTakes)
{
    std::vector<std::string> names{"Space", "Return", "Enter", "Tab", "Left", "Right", "Up", "Down",
                                   "A",     "z",      "5",     ";",   "/",    "[",     "=",  "'"};
    for (int n = 1; n <= 12; ++n)
        names.push_back("F" + std::to_string(n));
    for (int n = 0; n <= 9; ++n)
        names.push_back("Num+" + std::to_string(n));
    for (const std::string& written : names) {
        SCOPED_TRACE(written);
        // The constructor gets the spelling that key_name returns, not the one written, because
        // that is the form the two sides have to agree on. "z" checks a letter written in lower
        // case.
        const std::optional<std::string> name = taskfiles::key_name(written);
        ASSERT_TRUE(name.has_value());
        // Q, W, E and R fill the other buttons because none of them is among the names tried; a
        // key used twice would be refused for that reason instead.
        EXPECT_NO_THROW(ui::TaskKeys({*name, "Q", "W", "E"}, "R"));
    }
}

// The message is a part of the error's text, searched for within it, so the wording around it may
// change.
struct BadKeysCase {
    const char* label;
    std::array<std::string, 4> choices;
    std::string next;
    std::string message;
};

TEST(TaskKeys, RefuseWhatIsNotOneKnownKeyForOneButton)
{
    const BadKeysCase cases[] = {
        {"unknown name", {"1", "2", "Nope", "4"}, "Space", "the key \"Nope\" for choice 3 is not one key"},
        {"empty", {"1", "2", "3", "4"}, "", "the key \"\" for Next is not one key"},
        {"two keys", {"1, 2", "2", "3", "4"}, "Space", "the key \"1, 2\" for choice 1 is not one key"},
        {"given twice", {"1", "2", "3", "Space"}, "Space", "one key stands for both Next and choice 4: Space"},
        {"a digit and the keypad's", {"1", "Num+1", "3", "4"}, "Space", "one key stands for both choice 1 and choice 2"},
        {"the operator's", {"1", "2", "3", "4"}, "Ctrl+Shift+M", "for Next is the operator's menu key"},
    };
    for (const BadKeysCase& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            // The constructor itself must throw, and std::invalid_argument in particular; another
            // type would escape the catch and fail the test. "1" clashes with "Num+1" because a
            // plain digit also answers to the keypad's.
            const ui::TaskKeys keys(c.choices, c.next);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST_F(LabWindowTest, BadKeysStopTheStart)
{
    TaskFiles::write_task(1);
    LabSettings lab = keyboard();
    lab.next_key = "Nope";
    // The error passes out of start_with, so a bad key name shows up at the start and not at the
    // first press in front of a subject.
    EXPECT_THROW(start_with(lab), std::invalid_argument);
}

TEST_F(LabWindowTest, FullScreenHidesTheMenusKeepsTheLayoutAndOpensThemForTheOperator)
{
    TaskFiles::write_task(1);
    LabSettings lab;
    lab.fullscreen = true;
    start_with(lab);
    EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
    EXPECT_TRUE(window->menuBar()->isHidden());
    QWidget* client = widget("client");
    // The client area keeps the size and places it has for an 800 x 600 screen, however large the
    // full screen is; the stage around it takes up the rest.
    EXPECT_EQ(client->size(), QSize(790, 590));
    EXPECT_EQ(next_button()->geometry(), QRect(640, 440, 130, 100));
    EXPECT_EQ(widget("frame")->geometry(), QRect(80, 20, 630, 536));
    QWidget* stage = window->centralWidget();
    // QRect::center() rounds to whole pixels, so the two centres may differ by one where a size is
    // odd. The client's geometry is relative to its parent, which must be the stage for this
    // comparison to hold.
    EXPECT_LE((client->geometry().center() - stage->rect().center()).manhattanLength(), 1)
        << "centred on the screen";

    // Esc is a key a subject may press: it changes nothing.
    QTest::keyClick(next_button(), Qt::Key_Escape);
    EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
    EXPECT_TRUE(window->isVisible());

    QTest::keyClick(next_button(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    // The menu must open without blocking: keyClick has already returned, and the menu is still up
    // to be examined.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "the operator's menu is open";
    EXPECT_EQ(menu->objectName(), QStringLiteral("operator_menu"));
    QStringList titles;
    for (const QAction* entry : menu->actions())
        titles << entry->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Setup"), QStringLiteral("Help")}));
    menu->close();
    EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
}

TEST_F(LabWindowTest, WithoutTheSettingTheWindowIsAWindowAndTheMenuKeyDoesNothing)
{
    TaskFiles::write_task(1);
    // The counterpart of the full-screen test: with the default settings the menu bar is in view,
    // and the same key combination must open no popup.
    start_with(LabSettings{});
    EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(window->menuBar()->isHidden());
    QTest::keyClick(next_button(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

}  // namespace
}  // namespace tovrin::testing
