#pragma once

#include <QImage>
#include <QMainWindow>
#include <QSize>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "media/playback.hpp"
#include "task/trialrecorder.hpp"
#include "ui/eventclock.hpp"
#include "media/window_layout.hpp"

class QLabel;
class QPushButton;
class QWidget;

namespace tovrin::ui {

class CounterView;
class Dialogs;
class SetupMenus;
struct Session;

// The task window: the Next button, the four choice buttons, the counter and
// the instruction line, with the trial handlers behind them.
// How a presentation is carried out. Both look and log the same; overlapped
// reads the sound and starts the device during the pause, has the device
// start the sound one second after the press by its own clock, and scales the
// pictures during the pause and the sound, so that they follow its end at once. Sequential does one step
// after the other, with delays that vary with the files; it is kept to
// measure the difference.
enum class PresentationOrder { overlapped, sequential };

// When the current presentation's stimulus reached the subject, on the
// steady clock; filled as nextsti goes and kept until the next press.
struct PresentationTimes {
    std::chrono::steady_clock::time_point press;  // nextsti entered
    std::optional<media::PlaybackReport> sound;   // set once the sound has ended
    std::optional<std::chrono::steady_clock::time_point> pictures_shown;  // painted on screen
};

class TaskWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int pad_x = WindowLayout::pad_x;
    static constexpr int pad_y = WindowLayout::pad_y;

    // `screen` is the screen's size in pixels; the working area is 10 less
    // each way. Loads the item list and the placeholder picture, so it throws
    // if either cannot be loaded.
    TaskWindow(QSize screen, Session& session, Dialogs& dialogs);
    ~TaskWindow() override;

    int swidth() const { return swidth_; }
    int sheight() const { return sheight_; }

    void nextsti();
    void set_presentation_order(PresentationOrder order) { order_ = order; }
    void resp(int choice);
    void listenpic();

    SetupMenus& menus() const { return *menus_; }
    const PresentationTimes& presentation_times() const { return times_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // Sees every input event of the application, for its window-system time.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_widgets();
    void make_client_area();
    void make_introlabel();
    void make_next_button();
    void make_choice_buttons();
    void present_sequentially();
    void present_overlapped(std::chrono::steady_clock::time_point sound_start);
    // The four pictures as they come, and the workers that make them (their
    // futures wait for them when they go).
    struct PictureJobs {
        std::array<std::future<QImage>, 4> pictures;
        std::vector<std::future<void>> workers;
    };
    PictureJobs scale_pictures_in_background() const;
    void report_playback(const media::PlaybackReport& report) const;
    void paint_presentation();
    void show_count();
    void put_pictures(const std::array<QImage, 4>& pictures);
    void show_end_box();
    void present();
    std::exception_ptr put_placeholders_or_blank();
    std::optional<std::chrono::steady_clock::time_point> take_press_time(int choice);
    task::StimulusTimes stimulus_times() const;
    // Runs one step of the trial file; a failed write is kept to be reported
    // when the handler has done everything else, so it never stops the task.
    void record_trial(const std::function<void()>& step);
    void report_trial_failure(const std::string& handler);

    Session& session_;
    Dialogs& dialogs_;
    WindowLayout layout_;
    int swidth_;
    int sheight_;
    QSize pic_size_;
    PresentationOrder order_ = PresentationOrder::overlapped;
    PresentationTimes times_;
    task::TrialRecorder trials_;
    EventClock event_clock_;
    std::array<std::optional<std::uint64_t>, 4> choice_pressed_ms_{};
    std::optional<std::string> trial_failure_;

    QWidget* client_ = nullptr;
    CounterView* mycanvas_ = nullptr;
    QWidget* frame_ = nullptr;
    QLabel* introlabel_ = nullptr;
    QPushButton* next_button_ = nullptr;
    std::array<QPushButton*, 4> choose_buttons_{};
    SetupMenus* menus_ = nullptr;
};

}  // namespace tovrin::ui
