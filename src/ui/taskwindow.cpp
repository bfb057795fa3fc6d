#include "ui/taskwindow.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QInputEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "media/picture.hpp"
#include "media/playback.hpp"
#include "taskfiles/responselog.hpp"
#include "ui/console.hpp"
#include "ui/counterview.hpp"
#include "ui/dialogs.hpp"
#include "ui/guard.hpp"
#include "ui/session.hpp"
#include "ui/setupmenus.hpp"

namespace tovrin::ui {

namespace {

std::string what_of(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

const QString BACKGROUND_COLOR = QStringLiteral("#f7d6c3");

// One core is left to the sound device's thread and the UI thread.
std::size_t picture_workers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
}

// Picture workers yield to the UI thread, which must wake at the sound's end,
// and to the sound device's thread where it could not get real-time priority;
// only a little, since on a busy machine they compete with other programs
// too and the pictures must be ready at the sound's end.
void lower_this_threads_priority()
{
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
    constexpr int worker_niceness = 2;
    // Per thread on Linux; a failure leaves it at normal priority, which is no harm.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), worker_niceness);
#endif
}
const QString NEXT_COLOR = QStringLiteral("#bae362");
constexpr int choice_border = WindowLayout::choice_border;

}  // namespace

TaskWindow::TaskWindow(QSize screen, Session& session, Dialogs& dialogs)
    : session_(session)
    , dialogs_(dialogs)
    , layout_(window_layout(screen))
    , swidth_(layout_.swidth)
    , sheight_(layout_.sheight)
    , pic_size_(layout_.picture)
    , trials_(session.settings, session.state, std::chrono::system_clock::now(),
              {screen.width(), screen.height(), layout_.picture.width(), layout_.picture.height()})
{
    setWindowTitle(QStringLiteral("辨識作業"));
    console_line("Screen width: " + std::to_string(swidth_));
    console_line("Screen height: " + std::to_string(sheight_));
    build_widgets();
    media::prepare_playback();
    qApp->installEventFilter(this);
}

TaskWindow::~TaskWindow() = default;

// Start-up, in its order; widgets made later lie above earlier ones where
// they overlap.
void TaskWindow::build_widgets()
{
    make_client_area();
    mycanvas_ = new CounterView(client_);
    mycanvas_->setObjectName(QStringLiteral("mycanvas"));
    mycanvas_->move(layout_.counter.topLeft());
    frame_ = new QWidget(client_);
    frame_->setObjectName(QStringLiteral("frame"));
    frame_->setAutoFillBackground(true);
    make_introlabel();
    show_count();
    task::readcsv(session_.settings, session_.state);
    make_next_button();
    make_choice_buttons();
    listenpic();
    menus_ = new SetupMenus(*this, session_, dialogs_);
}

void TaskWindow::make_client_area()
{
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    client_->setFixedSize(swidth_, sheight_);
    client_->setAttribute(Qt::WA_StyledBackground);
    // An id selector keeps the colour off the children, which keep the
    // toolkit's own colours.
    client_->setStyleSheet(QStringLiteral("QWidget#client { background-color: %1; }")
                               .arg(BACKGROUND_COLOR));
    setCentralWidget(client_);
    // The window takes the client area's size (and the menu bar's) and keeps it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TaskWindow::make_introlabel()
{
    introlabel_ = new QLabel(
        QStringLiteral("請先設定受測者編號，再按[下一題] 聽題目，然後在四個選項中選出所聽到的。"),
        client_);
    introlabel_->setObjectName(QStringLiteral("introlabel"));
    introlabel_->setFont(QFont(QStringLiteral("Ariel"), 12));
    introlabel_->setAutoFillBackground(true);
    introlabel_->adjustSize();
    introlabel_->move(pad_x, pad_y);
}

void TaskWindow::make_next_button()
{
    const QFont myFont1(QApplication::font().family(), 22);
    next_button_ = new QPushButton(QStringLiteral("下一題"), client_);
    next_button_->setObjectName(QStringLiteral("next_button"));
    next_button_->setFont(myFont1);
    next_button_->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; border: 1px solid #6f8f2f; }"
                       "QPushButton:focus { border: 1px solid black; }")
            .arg(NEXT_COLOR));
    next_button_->setGeometry(layout_.next_button);
    connect_guarded(next_button_, &QPushButton::clicked, this, dialogs_, "nextsti",
                    [this] { nextsti(); });
}

void TaskWindow::make_choice_buttons()
{
    auto* grid = new QGridLayout(frame_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    static constexpr const char* handlers[] = {"resp1", "resp2", "resp3", "resp4"};
    for (int k = 1; k <= 4; ++k) {
        auto* button = new QPushButton(frame_);
        button->setObjectName(QStringLiteral("choose%1_button").arg(k));
        button->setStyleSheet(QStringLiteral("QPushButton { border: %1px ridge palette(mid);"
                                             " padding: 0; background-color: palette(button); }")
                                  .arg(choice_border));
        button->setIconSize(pic_size_);
        // Sized by the picture and the border.
        button->setFixedSize(layout_.choice_buttons[static_cast<std::size_t>(k - 1)].size());
        grid->addWidget(button, (k - 1) / 2, (k - 1) % 2);
        connect_guarded(button, &QPushButton::clicked, this, dialogs_, handlers[k - 1],
                        [this, k] { resp(k); });
        choose_buttons_[static_cast<std::size_t>(k - 1)] = button;
    }
    frame_->adjustSize();
    frame_->move(layout_.frame.topLeft());
}

void TaskWindow::nextsti()
{
    const auto entered = std::chrono::steady_clock::now();
    times_ = PresentationTimes{entered, std::nullopt, std::nullopt};
    // Within the pause, so it costs the presentation nothing.
    // Who is shown the item, and from which list, is decided now: a row
    // written later must not take what the operator set meanwhile.
    record_trial([this] {
        trials_.presentation_starting({session_.state.subno, session_.state.loadedcsv,
                                       std::chrono::system_clock::now()});
    });
    introlabel_->hide();
    try {
        present();
    } catch (const std::exception& error) {
        const std::string reason = error.what();
        record_trial([&] { trials_.presentation_failed(stimulus_times(), reason); });
        report_trial_failure("nextsti");
        throw;
    }
    trials_.presentation_shown(stimulus_times());
    if (session_.state.dropsti())
        next_button_->setEnabled(false);
    report_trial_failure("nextsti");
}

void TaskWindow::present()
{
    session_.state.picksti();
    trials_.presentation_drawn();
    if (order_ == PresentationOrder::overlapped)
        present_overlapped(times_.press + std::chrono::seconds(1));
    else
        present_sequentially();
    if (!times_.pictures_shown)
        times_.pictures_shown = std::chrono::steady_clock::now();
}

task::StimulusTimes TaskWindow::stimulus_times() const
{
    task::StimulusTimes times;
    times.press = times_.press;
    if (times_.sound) {
        times.first_sample = times_.sound->first_sample;
        times.last_sample = times_.sound->last_sample;
        times.underflows = times_.sound->underflows;
    }
    times.pictures_shown = times_.pictures_shown;
    return times;
}

void TaskWindow::present_sequentially()
{
    const auto& state = session_.state;
    const auto& settings = session_.settings;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    times_.sound = media::playsti(settings.wavpath, state.sound_file(), settings.dtypeq);
    report_playback(*times_.sound);
    show_count();
    std::array<QImage, 4> pictures;
    for (int k = 1; k <= 4; ++k)
        pictures[static_cast<std::size_t>(k - 1)] =
            media::picresize(settings.picdir, state.picture_file(k), pic_size_);
    put_pictures(pictures);
    paint_presentation();
}

void TaskWindow::present_overlapped(std::chrono::steady_clock::time_point sound_start)
{
    // The sound is read, the device opened and started during the pause,
    // playing silence until the sound's first sample is due; a failure still
    // ends the presentation only when the pause is over, with the counter
    // unchanged.
    std::optional<media::Playback> playback;
    std::exception_ptr sound_failure;
    try {
        const auto& settings = session_.settings;
        playback.emplace(
            media::read_sound(settings.wavpath, session_.state.sound_file(), settings.dtypeq));
        playback->start(sound_start);
    } catch (...) {
        sound_failure = std::current_exception();
    }
    if (sound_failure) {
        std::this_thread::sleep_until(sound_start);
        std::rethrow_exception(sound_failure);
    }

    // The pictures are scaled during the pause and the sound, so that they
    // are ready the moment it ends; the device's thread outranks the workers.
    PictureJobs jobs = scale_pictures_in_background();
    times_.sound = playback->play_to_end();
    report_playback(*times_.sound);
    show_count();
    std::array<QImage, 4> pictures;
    for (std::size_t i = 0; i < jobs.pictures.size(); ++i)
        pictures[i] = jobs.pictures[i].get();
    put_pictures(pictures);
    paint_presentation();
}

// One console line for each way the sound did not reach the subject as it
// is in the file; the presentation goes on as it would.
void TaskWindow::report_playback(const media::PlaybackReport& report) const
{
    const std::string sound = "sound \"" + session_.settings.wavpath + "/" + session_.state.sound_file() +
                              "\" of item " + session_.state.itemno.raw;
    if (report.late > std::chrono::steady_clock::duration::zero()) {
        const double late_ms = std::chrono::duration<double, std::milli>(report.late).count();
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", late_ms);
        console_line("The " + sound + " started " + text + " ms late.");
    }
    if (report.underflows > 0)
        console_line("The " + sound + " broke up " + std::to_string(report.underflows) +
                     (report.underflows == 1 ? " time" : " times") +
                     ": the device ran out of samples while it played.");
    static bool realtime_refusal_told = false;
    if (!report.realtime && !realtime_refusal_told) {
        realtime_refusal_told = true;
        console_line("The system refused real-time scheduling for the sound device's thread; "
                     "sounds play at normal priority.");
    }
}

// The new count and the four pictures reach the screen now, before the
// handler returns, not at a later turn of the event loop.
void TaskWindow::paint_presentation()
{
    mycanvas_->repaint();
    frame_->repaint();
    times_.pictures_shown = std::chrono::steady_clock::now();
}

TaskWindow::PictureJobs TaskWindow::scale_pictures_in_background() const
{
    // Names are looked up here: a missing one is reported in its turn, after
    // the sound, like a picture that fails to load.
    std::array<std::function<QImage()>, 4> scalings;
    for (int k = 1; k <= 4; ++k) {
        std::function<QImage()>& scaling = scalings[static_cast<std::size_t>(k - 1)];
        try {
            scaling = [picdir = session_.settings.picdir, name = session_.state.picture_file(k),
                       size = pic_size_] { return media::picresize(picdir, name, size); };
        } catch (...) {
            scaling = [failure = std::current_exception()]() -> QImage { std::rethrow_exception(failure); };
        }
    }
    auto tasks = std::make_shared<std::array<std::packaged_task<QImage()>, 4>>();
    PictureJobs jobs;
    for (std::size_t i = 0; i < tasks->size(); ++i) {
        (*tasks)[i] = std::packaged_task<QImage()>(std::move(scalings[i]));
        jobs.pictures[i] = (*tasks)[i].get_future();
    }
    const std::size_t workers = picture_workers();
    for (std::size_t worker = 0; worker < workers; ++worker)
        jobs.workers.push_back(std::async(std::launch::async, [tasks, worker, workers] {
            lower_this_threads_priority();
            for (std::size_t i = worker; i < tasks->size(); i += workers)
                (*tasks)[i]();
        }));
    return jobs;
}

void TaskWindow::show_count()
{
    mycanvas_->setText(QString::number(session_.state.showno));
}

void TaskWindow::resp(int choice)
{
    task::Press press;
    press.choice = choice;
    press.at = take_press_time(choice);
    press.handled = std::chrono::steady_clock::now();
    press.wall = std::chrono::system_clock::now();
    // The press is data: a placeholder that cannot be loaded is reported
    // only once the response is scored and logged.
    const std::string handler = "resp" + std::to_string(choice);
    const std::exception_ptr placeholder_failure = put_placeholders_or_blank();
    try {
        // The recorder logs, scores and writes the row; a press whose line
        // is not in the log ends the handler, as a failed log line does.
        trials_.response(press);
    } catch (const task::ResponseNotLogged&) {
        if (placeholder_failure)
            report_error(handler, what_of(placeholder_failure));
        throw;
    } catch (const taskfiles::LogWriteError& error) {
        trial_failure_ = error.what();
    } catch (const taskfiles::LogCloseError& error) {
        report_error(handler, error.what());  // everything is in its file
    } catch (...) {
        if (placeholder_failure)
            report_error(handler, what_of(placeholder_failure));
        throw;
    }
    if (!next_button_->isEnabled())
        show_end_box();
    report_trial_failure(handler);
    if (placeholder_failure)
        std::rethrow_exception(placeholder_failure);
}

std::exception_ptr TaskWindow::put_placeholders_or_blank()
{
    try {
        listenpic();
        return nullptr;
    } catch (...) {
        // The subject must not go on seeing the item's pictures.
        for (QPushButton* button : choose_buttons_)
            button->setIcon(QIcon());
        return std::current_exception();
    }
}

std::optional<std::chrono::steady_clock::time_point> TaskWindow::take_press_time(int choice)
{
    auto& pressed = choice_pressed_ms_[static_cast<std::size_t>(choice - 1)];
    if (!pressed)
        return std::nullopt;
    const auto at = event_clock_.to_steady(*pressed, std::chrono::steady_clock::now());
    pressed.reset();
    return at;
}

void TaskWindow::record_trial(const std::function<void()>& step)
{
    try {
        step();
    } catch (const taskfiles::LogWriteError& error) {
        trial_failure_ = error.what();
    }
}

void TaskWindow::report_trial_failure(const std::string& handler)
{
    if (!trial_failure_)
        return;
    const std::string what = *trial_failure_;
    trial_failure_.reset();
    report_write_failure(handler.c_str(), this, dialogs_, what.c_str());
}

bool TaskWindow::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    // A double-click's second press comes as MouseButtonDblClick, and the
    // button clicks on it too: it needs its own time stamp.
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                       type == QEvent::KeyPress;
    const bool input = press || type == QEvent::MouseButtonRelease ||
                       type == QEvent::MouseMove || type == QEvent::KeyPress ||
                       type == QEvent::KeyRelease;
    if (input) {
        const std::uint64_t stamp = static_cast<QInputEvent*>(event)->timestamp();
        if (stamp != 0) {
            event_clock_.observe(stamp, std::chrono::steady_clock::now());
            // The press, not the release that clicks, is when the subject chose.
            if (press) {
                for (std::size_t i = 0; i < choose_buttons_.size(); ++i)
                    if (watched == choose_buttons_[i])
                        choice_pressed_ms_[i] = stamp;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TaskWindow::show_end_box()
{
    dialogs_.inform(this, QStringLiteral("The end"),
                    QStringLiteral("辨識作業完畢，共聽對 %1 題，請檢視記錄檔!")
                        .arg(session_.state.score));
    for (QPushButton* button : choose_buttons_)
        button->setEnabled(false);
}

void TaskWindow::listenpic()
{
    const QImage placeholder =
        media::picresize(session_.settings.picdir, "qq.png", pic_size_);
    put_pictures({placeholder, placeholder, placeholder, placeholder});
}

void TaskWindow::put_pictures(const std::array<QImage, 4>& pictures)
{
    for (std::size_t i = 0; i < pictures.size(); ++i)
        choose_buttons_[i]->setIcon(QIcon(QPixmap::fromImage(pictures[i])));
}

void TaskWindow::closeEvent(QCloseEvent* event)
{
    // The one way out, the Help menu's exit entry included: the last
    // presentation's "no response" row is written before the program ends.
    run_guarded("closing", this, dialogs_, [this] { trials_.closing(); });
    // Closing the task window ends the program, even with a format dialog open.
    event->accept();
    QCoreApplication::exit(0);
}

}  // namespace tovrin::ui
