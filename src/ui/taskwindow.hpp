#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <QSize>
#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "present/trialsequence.hpp"
#include "task/trialrecorder.hpp"
#include "pressclock.hpp"
#include "screenstamp.hpp"
#include "taskkeys.hpp"
#include "layout/window_layout.hpp"
#include "placement.hpp"

class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QWidget;

namespace tovrin::ui {

class ChoiceCover;
class CounterView;
class Dialogs;
class SetupMenus;
struct Session;

using present::PresentationOrder;
using present::PresentationTimes;

// The task window: the Next button, the four choice buttons, the counter and
// the instruction line. It builds the widgets, stamps the presses and shows
// what the trial sequence tells it; the trial handlers live there.
class TaskWindow : public QMainWindow, private present::View, private present::Reporting {
    Q_OBJECT

public:
    static constexpr int pad_x = WindowLayout::pad_x;
    static constexpr int pad_y = WindowLayout::pad_y;

    // `screen` is the screen's size in pixels; the working area is 10 less
    // each way. Loads the item list and the placeholder picture, so it throws
    // if either cannot be loaded, if `sound_device` names a device the
    // system does not have, and if the lab's keys are not keys.
    TaskWindow(QSize screen, Session& session, Dialogs& dialogs, media::SoundDevice sound_device = {});
    // On `screen`, with the working area it leaves and its pixel ratio; shown
    // on its work area.
    TaskWindow(const TaskScreen& screen, Session& session, Dialogs& dialogs, media::SoundDevice sound_device = {});
    ~TaskWindow() override;

    // Shows the window to the subject: full screen with the menu bar hidden
    // if the lab asks for it, else as a window of the working area's size,
    // placed inside its screen's work area.
    void show_task();
    // The Setup and Help menus, opened at the top left corner: on a full
    // screen, the operator's way to them (Ctrl+Shift+M).
    void open_operator_menu();

    int swidth() const { return swidth_; }
    int sheight() const { return sheight_; }
    // Device pixels per pixel of the layout; the pictures are made at it.
    double pixel_ratio() const { return screen_.pixel_ratio; }

    // Next, clicked now; returns at once, the presentation goes on.
    void nextsti();
    void set_presentation_order(PresentationOrder order) { sequence_->set_order(order); }
    void resp(int choice);
    void listenpic();
    // The Setup menu's next subject: the task from its start for `id`, in a
    // new random order, the window as at start-up. False, with a box, while
    // a presentation runs.
    bool next_subject(const std::string& id);

    // From the click of Next until its pictures are up or it has failed.
    bool presenting() const { return sequence_->presenting(); }
    // Nothing of a presentation is at work any more, its sound's stream closed too.
    bool settled() const { return sequence_->settled(); }
    SetupMenus& menus() const { return *menus_; }
    const PresentationTimes& presentation_times() const { return sequence_->times(); }
    media::ClockFit clock_fit() const { return sequence_->clock_fit(); }
    // Before the window is shown: until the device takes the sound stream's
    // samples (a sound server may first sleep for up to two seconds), so
    // that the first sound is as punctual as the rest. Bounded; a stream
    // that does not run is reported with its sound.
    void wait_for_sound_output() { sequence_->wait_for_sound_output(std::chrono::seconds(3)); }

protected:
    void closeEvent(QCloseEvent* event) override;
    // Sees every input event of the application, to stamp presses and clicks.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_widgets();
    // A size of the layout in the screen's device pixels, which pictures
    // are made at: at 125 % a picture made at the layout's size is scaled
    // again on its way to the screen, and blurs.
    QSize device_size(QSize size) const;
    QPixmap device_pixmap(const QImage& picture) const;
    void make_client_area();
    void make_introlabel();
    void make_next_button();
    void make_choice_buttons();
    // The lab's instructions file over the choice area until the first
    // Next; throws taskfiles::InstructionsError or media::PictureError
    // naming the file if it cannot be shown.
    void make_instructions_screen();
    ChoiceCover* make_cover(const char* name);
    // With strict presses, a sheet over the placeholders passes the presses
    // on it to the choice buttons beneath, each to be recorded apart.
    void pass_presses_beneath(ChoiceCover& cover);
    std::optional<SteadyTime> take_press_time(int choice);
    // A key of the lab's, or the operator's menu key, pressed in this
    // window: acted on, and whether it was one.
    bool take_key(QObject* watched, QKeyEvent& key, const InputStamp& stamp);
    bool keys_may_act(QObject* watched) const;
    SteadyTime next_click_time();

    // What the trial sequence asks of the window.
    void hide_instructions() override;
    void show_count(int showno) override;
    void paint_count() override;
    void prepare_pictures(const std::array<QImage, 4>& pictures) override;
    task::PicturesShown show_prepared_pictures() override;
    void show_placeholders(const QImage& placeholder) override;
    void blank_choices() override;
    void disable_next() override;
    void show_end(int score) override;
    void set_end_note(const std::string& note) override { end_note_ = note; }
    void show_feedback(bool correct, std::chrono::milliseconds how_long) override;
    void show_practice_over() override;
    // present::Reporting
    void console_line(const std::string& line) override;
    void run_guarded(const char* handler, const std::function<void()>& body) override;
    void report_set_aside(const std::string& what) override;
    void report_repeated_failure(const std::string& what) override;
    void report_retired_item(const std::string& item, const std::string& reason) override;

    Session& session_;
    Dialogs& dialogs_;
    TaskScreen screen_;
    WindowLayout layout_;
    int swidth_;
    int sheight_;
    QSize pic_size_;
    // The pictures' time is taken once the compositor has them in a frame.
    Compositor compositor_ = system_compositor();
    task::TrialRecorder trials_;
    PressClock press_clock_;
    std::array<std::optional<InputStamp>, 4> choice_pressed_{};
    // Whether each button's last press was a double-click's second on it.
    std::array<bool, 4> choice_double_clicked_{};
    std::optional<std::size_t> last_pressed_choice_;
    std::optional<InputStamp> next_released_;
    std::array<QPixmap, 4> prepared_;
    std::optional<TaskKeys> keys_;   // when the lab gives the buttons keys
    bool fullscreen_ = false;
    std::string end_note_;   // for the operator, below the score

    QWidget* client_ = nullptr;
    CounterView* mycanvas_ = nullptr;
    QWidget* frame_ = nullptr;
    QLabel* introlabel_ = nullptr;
    QPushButton* next_button_ = nullptr;
    std::array<QPushButton*, 4> choose_buttons_{};
    SetupMenus* menus_ = nullptr;
    QMenu* operator_menu_ = nullptr;
    ChoiceCover* instructions_screen_ = nullptr;
    ChoiceCover* practice_feedback_ = nullptr;
    ChoiceCover* practice_over_ = nullptr;
    QTimer* feedback_timer_ = nullptr;
    bool practice_over_due_ = false;  // shown once the feedback is gone
    // Declared last, so that it goes first: its presentation's worker may
    // still post to this window until it has joined.
    std::unique_ptr<present::TrialSequence> sequence_;
};

}  // namespace tovrin::ui
