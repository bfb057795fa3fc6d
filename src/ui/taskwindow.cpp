#include "taskwindow.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QGridLayout>
#include <QInputEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "media/picture.hpp"
#include "taskfiles/instructions.hpp"
#include "choicebutton.hpp"
#include "ui/bundled_fonts.hpp"
#include "choicecover.hpp"
#include "ui/console.hpp"
#include "counterview.hpp"
#include "ui/dialogs.hpp"
#include "guard.hpp"
#include "session.hpp"
#include "setupmenus.hpp"

namespace tovrin::ui {

namespace {

const QString BACKGROUND_COLOR = QStringLiteral("#f7d6c3");
const QString NEXT_COLOR = QStringLiteral("#bae362");
constexpr int choice_border = WindowLayout::choice_border;

// The settings file's raw_audio is the device's mode, as --exclusive is.
media::SoundDevice with_raw_mode(media::SoundDevice device, bool raw)
{
    device.raw = raw;
    return device;
}

// The compositor's period where it gives one (DWM's, exact: 59.94 Hz is
// not 60), else the window system's for the primary screen.
std::optional<double> refresh_period_ms(const Compositor& compositor)
{
    if (compositor.refresh_ms)
        if (const auto period = compositor.refresh_ms())
            return period;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr && screen->refreshRate() > 1)
        return 1000.0 / screen->refreshRate();
    return std::nullopt;
}

}  // namespace

TaskWindow::TaskWindow(QSize screen, Session& session, Dialogs& dialogs, media::SoundDevice sound_device)
    : TaskWindow(plain_screen(screen), session, dialogs, std::move(sound_device))
{
}

TaskWindow::TaskWindow(const TaskScreen& screen, Session& session, Dialogs& dialogs, media::SoundDevice sound_device)
    : session_(session)
    , dialogs_(dialogs)
    , screen_(screen)
    // Full screen, the window has the whole screen, with no frame, menu bar or taskbar.
    , layout_(working_area_layout(session.lab.fullscreen ? plain_screen(screen.screen).working : screen.working,
                                  session.lab.keep_picture_shape))
    , swidth_(layout_.swidth)
    , sheight_(layout_.sheight)
    , pic_size_(layout_.picture)
    , trials_(session.settings, session.state, std::chrono::system_clock::now(),
              {screen.screen.width(), screen.screen.height(), layout_.picture.width(), layout_.picture.height(),
               session.lab.in_force, screen.pixel_ratio, refresh_period_ms(compositor_)},
              [](const std::string& line) { ui::error_line(line); })
{
    const QSize screen_size = screen.screen;
    // A file that stops taking lines is told on the console, never in a box
    // in front of the subject.
    session_.state.file_notice = [](const std::string& line) { ui::error_line(line); };
    // Lines that a killed session left waiting go in before this one's.
    session_.state.take_leftover_lines();
    setWindowTitle(tr("辨識作業"));
    sequence_ = std::make_unique<present::TrialSequence>(
        session_.settings, session_.state, trials_, static_cast<present::View&>(*this),
        static_cast<present::Reporting&>(*this),
        // Queued on this window (dropped if it is gone by then), and guarded
        // like any handler, so that nothing thrown reaches the event loop.
        [this](std::function<void()> task) {
            QMetaObject::invokeMethod(
                this, [this, task = std::move(task)] { ui::run_guarded("nextsti", this, dialogs_, task); },
                Qt::QueuedConnection);
        },
        device_size(pic_size_), with_raw_mode(std::move(sound_device), session.lab.raw_audio));
    sequence_->set_strict_presses(session_.lab.strict_presses);
    sequence_->set_noise(session_.lab, session_.calibration);
    sequence_->set_picture_fit(session_.lab.keep_picture_shape ? media::PictureFit::keep_shape
                                                               : media::PictureFit::stretch);
    if (session_.lab.keyboard)
        keys_.emplace(session_.lab.choice_keys, session_.lab.next_key);
    fullscreen_ = session_.lab.fullscreen;
    ui::console_line("Screen width: " + std::to_string(swidth_));
    ui::console_line("Screen height: " + std::to_string(sheight_));
    // The two lines above are the working area; the data file gives the screen.
    ui::console_line("The screen is " + std::to_string(screen_size.width()) + " x " +
                     std::to_string(screen_size.height()) +
                     " pixels, as the data file's screen_width and screen_height say; the working area is " +
                     (QSize(swidth_, sheight_) == screen_size - QSize(10, 10)
                          ? std::string("10 less each way.")
                          : std::string("what the screen's work area leaves beside the window's frame and menu "
                                        "bar, so that the window lies whole inside it.")));
    build_widgets();
    session_.state.practice_first = session_.lab.practice;
    if (session_.lab.practice && session_.lab.practice_feedback)
        sequence_->set_practice_feedback(std::chrono::milliseconds(std::max(0, session_.lab.feedback_ms)));
    if (!session_.lab.instructions.empty())
        make_instructions_screen();
    if (const auto elsewhere = trials_.choose_data_file()) {
        ui::error_line(*elsewhere);
        dialogs_.warn(this, tr("資料檔"),
                      tr("這次的資料將寫入另一個檔案：\n%1").arg(QString::fromStdString(*elsewhere)));
    }
    // The stream runs from now on, so that its clock has settled by the
    // first click of Next; another sample format or item list may need
    // another format of the device.
    sequence_->warm_sound_output();
    connect(menus_, &SetupMenus::sounds_changed, this, [this] { sequence_->warm_sound_output(); });
    menus_->set_next_subject([this](const std::string& id) { return next_subject(id); });
    qApp->installEventFilter(this);
}

TaskWindow::~TaskWindow()
{
    qApp->removeEventFilter(this);
    // The presentation's worker ends before the widgets and the recorder go.
    sequence_.reset();
}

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
    show_count(session_.state.showno);
    task::readcsv(session_.settings, session_.state);
    make_next_button();
    make_choice_buttons();
    listenpic();
    menus_ = new SetupMenus(*this, session_, dialogs_);
    if (fullscreen_)
        menuBar()->hide();
    // Only the lab's keys reach the buttons: a button that took the focus
    // would click on Space or Enter too.
    if (keys_) {
        next_button_->setFocusPolicy(Qt::NoFocus);
        for (QPushButton* button : choose_buttons_)
            button->setFocusPolicy(Qt::NoFocus);
    }
}

void TaskWindow::show_task()
{
    if (fullscreen_) {
        // Without a window manager nothing else gives the window the
        // screen's size, and a strip of the bare screen stays beside it.
        setGeometry(screen()->geometry());
        showFullScreen();
    } else {
        place_on_screen(*this, screen_);
        show();
        ui::console_line(placement_line(*this, screen_));
    }
}

QSize TaskWindow::device_size(QSize size) const
{
    // As QIcon asks for it at this ratio, so that it takes the picture as it is.
    return size * screen_.pixel_ratio;
}

QPixmap TaskWindow::device_pixmap(const QImage& picture) const
{
    QPixmap pixmap = QPixmap::fromImage(picture);
    pixmap.setDevicePixelRatio(screen_.pixel_ratio);
    return pixmap;
}

void TaskWindow::open_operator_menu()
{
    if (operator_menu_ == nullptr) {
        operator_menu_ = new QMenu(this);
        operator_menu_->setObjectName(QStringLiteral("operator_menu"));
        // The menu bar's own menus, so that both ways lead to the same entries.
        operator_menu_->addActions(menuBar()->actions());
    }
    operator_menu_->popup(mapToGlobal(QPoint(0, 0)));
}

void TaskWindow::make_client_area()
{
    if (fullscreen_) {
        // The client area as on a window, centred on the screen, the
        // background colour around it: every widget stays where it would be.
        auto* stage = new QWidget(this);
        stage->setObjectName(QStringLiteral("stage"));
        stage->setAttribute(Qt::WA_StyledBackground);
        stage->setStyleSheet(QStringLiteral("QWidget#stage { background-color: %1; }").arg(BACKGROUND_COLOR));
        client_ = new QWidget(stage);
        auto* centring = new QGridLayout(stage);
        centring->setContentsMargins(0, 0, 0, 0);
        centring->addWidget(client_, 0, 0, Qt::AlignCenter);
        setCentralWidget(stage);
    } else {
        client_ = new QWidget(this);
        setCentralWidget(client_);
        // The window takes the client area's size (and the menu bar's) and keeps it.
        layout()->setSizeConstraint(QLayout::SetFixedSize);
    }
    client_->setObjectName(QStringLiteral("client"));
    client_->setFixedSize(swidth_, sheight_);
    client_->setAttribute(Qt::WA_StyledBackground);
    // An id selector keeps the colour off the children, which keep the
    // toolkit's own colours.
    client_->setStyleSheet(QStringLiteral("QWidget#client { background-color: %1; }")
                               .arg(BACKGROUND_COLOR));
}

void TaskWindow::make_introlabel()
{
    introlabel_ = new QLabel(
        tr("請先設定受測者編號，再按[下一題] 聽題目，然後在四個選項中選出所聽到的。"),
        client_);
    introlabel_->setObjectName(QStringLiteral("introlabel"));
    introlabel_->setFont(font_with_fallbacks(QStringLiteral("Ariel"), 12));
    introlabel_->setAutoFillBackground(true);
    introlabel_->adjustSize();
    // One line, clear of the counter: a longer translation (the English is
    // some 780 px at 12 pt) takes a smaller size on a narrow screen rather
    // than a second line over the pictures.
    const int room = layout_.counter.left() - pad_x - 8;
    for (int size = 11; introlabel_->width() > room && size >= 8; --size) {
        introlabel_->setFont(font_with_fallbacks(QStringLiteral("Ariel"), size));
        introlabel_->adjustSize();
    }
    introlabel_->move(pad_x, pad_y);
}

void TaskWindow::make_next_button()
{
    const QFont myFont1 = font_with_fallbacks(QApplication::font().family(), 22);
    next_button_ = new QPushButton(tr("下一題"), client_);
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
        auto* button = new ChoiceButton(frame_);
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

ChoiceCover* TaskWindow::make_cover(const char* name)
{
    // Clear of the instruction line, which lies over the grid's top edge.
    const int top_margin = introlabel_->isHidden() ? 0 : introlabel_->height();
    auto* cover = new ChoiceCover(client_, layout_.frame, top_margin);
    cover->setObjectName(QString::fromLatin1(name));
    // Above the pictures, below the instruction line and the Next button.
    cover->stackUnder(introlabel_);
    return cover;
}

void TaskWindow::pass_presses_beneath(ChoiceCover& cover)
{
    if (!session_.lab.strict_presses)
        return;
    cover.pass_presses_to([this](QPoint global) -> QWidget* {
        for (QPushButton* button : choose_buttons_)
            if (button->isEnabled() && button->rect().contains(button->mapFromGlobal(global)))
                return button;
        return nullptr;
    });
}

void TaskWindow::make_instructions_screen()
{
    const std::string& file = session_.lab.instructions;
    instructions_screen_ = make_cover("instructions_screen");
    if (taskfiles::instructions_kind(file) == taskfiles::InstructionsKind::text) {
        const QString text = QString::fromStdString(taskfiles::read_instructions_text(file)).trimmed();
        instructions_screen_->set_text(text, Qt::black, Qt::AlignLeft | Qt::AlignVCenter,
                                       std::max(16, layout_.frame.height() / 14));
    } else {
        instructions_screen_->set_picture(media::decode_picture("", file, device_size(layout_.frame.size())));
    }
    instructions_screen_->show();
}

void TaskWindow::show_feedback(bool correct, std::chrono::milliseconds how_long)
{
    if (practice_feedback_ == nullptr) {
        practice_feedback_ = make_cover("practice_feedback");
        // A double-click's second press lands on the mark.
        pass_presses_beneath(*practice_feedback_);
        feedback_timer_ = new QTimer(this);
        feedback_timer_->setSingleShot(true);
        connect(feedback_timer_, &QTimer::timeout, this, [this] {
            practice_feedback_->hide();
            if (std::exchange(practice_over_due_, false))
                practice_over_->show();
        });
    }
    practice_feedback_->set_text(correct ? tr("正確") : tr("錯誤"),
                                 correct ? QColor(0x1b, 0x7f, 0x2a) : QColor(0xc6, 0x28, 0x28), Qt::AlignCenter,
                                 layout_.frame.height() / 4);
    if (practice_over_ != nullptr)
        practice_over_->hide();
    practice_feedback_->show();
    // Painted now: the mark belongs to the press, not to a later turn of the loop.
    practice_feedback_->repaint();
    feedback_timer_->start(how_long);
}

void TaskWindow::show_practice_over()
{
    if (practice_over_ == nullptr) {
        practice_over_ = make_cover("practice_over");
        pass_presses_beneath(*practice_over_);
        practice_over_->set_text(tr("練習結束，接下來是正式題目。\n請按[下一題]開始。"), Qt::black, Qt::AlignCenter,
                                 layout_.frame.height() / 10);
    }
    if (feedback_timer_ != nullptr && feedback_timer_->isActive())
        practice_over_due_ = true;
    else
        practice_over_->show();
}

void TaskWindow::nextsti()
{
    sequence_->nextsti(next_click_time());
}

void TaskWindow::resp(int choice)
{
    task::Press press;
    press.choice = choice;
    press.at = take_press_time(choice);
    press.handled = std::chrono::steady_clock::now();
    press.wall = std::chrono::system_clock::now();
    press.second_of_double_click = std::exchange(choice_double_clicked_[static_cast<std::size_t>(choice - 1)], false);
    sequence_->resp(press);
}

void TaskWindow::listenpic()
{
    sequence_->listenpic();
}

bool TaskWindow::next_subject(const std::string& id)
{
    if (sequence_->presenting()) {
        dialogs_.warn(this, tr("下一位受測者"), tr("題目呈現中，請等圖片出現後再換下一位受測者。"));
        return false;
    }
    sequence_->next_subject(id, task::fresh_seed());
    next_button_->setEnabled(true);
    for (QPushButton* button : choose_buttons_)
        button->setEnabled(true);
    show_count(session_.state.showno);
    // The next subject meets the task as the first did: the instructions
    // again, and no practice mark of the subject before.
    hide_instructions();
    introlabel_->show();
    if (instructions_screen_ != nullptr)
        instructions_screen_->show();
    listenpic();
    return true;
}

SteadyTime TaskWindow::next_click_time()
{
    return press_clock_.click_time(std::exchange(next_released_, std::nullopt), std::chrono::steady_clock::now());
}

std::optional<SteadyTime> TaskWindow::take_press_time(int choice)
{
    const std::optional<InputStamp> pressed =
        std::exchange(choice_pressed_[static_cast<std::size_t>(choice - 1)], std::nullopt);
    if (!pressed)
        return std::nullopt;
    return press_clock_.press_time(*pressed, std::chrono::steady_clock::now());
}

// Neither while a dialog or a menu is open, nor for a window of its own
// (the format dialog's fields take keys).
bool TaskWindow::keys_may_act(QObject* watched) const
{
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this)
        return false;
    if (QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr)
        return false;
    const auto top_level = QApplication::topLevelWidgets();
    return std::none_of(top_level.begin(), top_level.end(), [this](const QWidget* window) {
        return window != this && window->isVisible() && window->windowType() == Qt::Dialog;
    });
}

// A key acts as a press and release of its button, at once, its press
// stamped as a mouse press is; its release and its repeats do nothing.
bool TaskWindow::take_key(QObject* watched, QKeyEvent& key, const InputStamp& stamp)
{
    // -1 for none: GCC's optimizer takes an optional's value here for
    // unset and stops the Windows build.
    const int button = keys_ ? keys_->button_of(key).value_or(-1) : -1;
    const bool menu_key = fullscreen_ && is_operator_menu_key(key);
    if ((button < 0 && !menu_key) || !keys_may_act(watched))
        return false;
    if (key.type() == QEvent::ShortcutOverride) {
        // Ours: no shortcut may take it before it arrives as a press.
        key.accept();
        return true;
    }
    if (key.type() != QEvent::KeyPress || key.isAutoRepeat())
        return true;
    if (menu_key) {
        open_operator_menu();
        return true;
    }
    const bool next = button == TaskKeys::next;
    QPushButton* target = next ? next_button_ : choose_buttons_[static_cast<std::size_t>(button - 1)];
    if (!target->isEnabled())
        return true;
    if (next)
        next_released_ = stamp;
    else
        choice_pressed_[static_cast<std::size_t>(button - 1)] = stamp;
    target->click();
    return true;
}

bool TaskWindow::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if (type == QEvent::ShortcutOverride && (keys_ || fullscreen_) &&
        take_key(watched, *static_cast<QKeyEvent*>(event), {}))
        return true;
    // A double-click's second press arrives as its own type; the button
    // clicks on it all the same, so it is a press like any other.
    // A key held down on a focused button repeats its press; the button
    // clicks on the last release, but the subject chose at the first press.
    const bool repeat = (type == QEvent::KeyPress || type == QEvent::KeyRelease) &&
                        static_cast<QKeyEvent*>(event)->isAutoRepeat();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                       (type == QEvent::KeyPress && !repeat);
    const bool input = press || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ||
                       type == QEvent::KeyPress || type == QEvent::KeyRelease;
    if (input) {
        const InputStamp stamp{static_cast<QInputEvent*>(event)->timestamp(), std::chrono::steady_clock::now()};
        press_clock_.observe(stamp);
        // The press, not the release that clicks, is when the subject chose.
        if (press) {
            for (std::size_t i = 0; i < choose_buttons_.size(); ++i)
                if (watched == choose_buttons_[i]) {
                    choice_pressed_[i] = stamp;
                    // The window system may make a double-click of presses on
                    // two buttons that touch; only one on the same button is one.
                    choice_double_clicked_[i] = type == QEvent::MouseButtonDblClick && last_pressed_choice_ == i;
                    last_pressed_choice_ = i;
                }
            if (watched == next_button_)
                last_pressed_choice_.reset();
        }
        // Next acts on its click, the release.
        if ((type == QEvent::MouseButtonRelease || type == QEvent::KeyRelease) && watched == next_button_)
            next_released_ = stamp;
        if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && (keys_ || fullscreen_) &&
            take_key(watched, *static_cast<QKeyEvent*>(event), stamp))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TaskWindow::hide_instructions()
{
    introlabel_->hide();
    // The sheets over the choice area go with every click of Next.
    for (ChoiceCover* cover : {instructions_screen_, practice_feedback_, practice_over_})
        if (cover != nullptr)
            cover->hide();
    if (feedback_timer_ != nullptr)
        feedback_timer_->stop();
    practice_over_due_ = false;
}

void TaskWindow::show_count(int showno)
{
    mycanvas_->setText(QString::number(showno));
}

void TaskWindow::paint_count()
{
    mycanvas_->repaint();
}

void TaskWindow::prepare_pictures(const std::array<QImage, 4>& pictures)
{
    for (std::size_t i = 0; i < pictures.size(); ++i)
        prepared_[i] = device_pixmap(pictures[i]);
}

// The new count and the four pictures reach the screen now, not at a later
// turn of the event loop. repaint() returns once the window system has the
// pixels; under a compositor they go out with its next frame, one or two
// refreshes later, so the stamp waits for that frame where it can.
task::PicturesShown TaskWindow::show_prepared_pictures()
{
    for (std::size_t i = 0; i < prepared_.size(); ++i)
        choose_buttons_[i]->setIcon(QIcon(std::exchange(prepared_[i], QPixmap())));
    mycanvas_->repaint();
    frame_->repaint();
    return stamp_shown(compositor_);
}

void TaskWindow::show_placeholders(const QImage& placeholder)
{
    const QIcon icon(device_pixmap(placeholder));
    for (QPushButton* button : choose_buttons_)
        button->setIcon(icon);
}

void TaskWindow::blank_choices()
{
    for (QPushButton* button : choose_buttons_)
        button->setIcon(QIcon());
}

void TaskWindow::disable_next()
{
    next_button_->setEnabled(false);
}

void TaskWindow::show_end(int score)
{
    QString text = tr("辨識作業完畢，共聽對 %1 題，請檢視記錄檔!").arg(score);
    if (!end_note_.empty())
        text += "\n\n" + tr("給操作者：%1").arg(QString::fromStdString(end_note_));
    dialogs_.end_box(this, tr("The end"), text);
    for (QPushButton* button : choose_buttons_)
        button->setEnabled(false);
}

void TaskWindow::console_line(const std::string& line)
{
    ui::console_line(line);
}

void TaskWindow::run_guarded(const char* handler, const std::function<void()>& body)
{
    ui::run_guarded(handler, this, dialogs_, body);
}

void TaskWindow::report_set_aside(const std::string& what)
{
    ui::error_line(what);
    dialogs_.warn(this, tr("記錄檔寫入失敗"),
                  tr("有些資料無法寫入記錄檔：\n%1").arg(QString::fromStdString(what)));
}

void TaskWindow::report_repeated_failure(const std::string& what)
{
    ui::error_line(what);
    dialogs_.warn(this, tr("題目無法呈現"),
                  tr("同一題連續多次無法呈現：\n%1").arg(QString::fromStdString(what)));
}

void TaskWindow::report_retired_item(const std::string& item, const std::string& reason)
{
    ui::error_line("Item " + item + " failed and is taken out of the pool; it is not presented again: " + reason);
    dialogs_.warn(this, tr("主試者訊息：題目無法呈現"),
                  tr("給主試者：第 %1 題無法呈現，已從題目中移除，不再出現，也不計分。\n原因：%2")
                      .arg(QString::fromStdString(item), QString::fromStdString(reason)));
}

void TaskWindow::closeEvent(QCloseEvent* event)
{
    // The one way out, the Help menu's exit entry included: the last
    // presentation's "no response" row is written before the program ends.
    sequence_->closing();
    // Closing the task window ends the program, even with a format dialog open.
    event->accept();
    QCoreApplication::exit(0);
}

}  // namespace tovrin::ui
