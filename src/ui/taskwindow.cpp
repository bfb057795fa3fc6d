#include "ui/taskwindow.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "media/picture.hpp"
#include "media/playback.hpp"
#include "ui/console.hpp"
#include "ui/counterview.hpp"
#include "ui/dialogs.hpp"
#include "ui/guard.hpp"
#include "ui/session.hpp"
#include "ui/setupmenus.hpp"

namespace tovrin::ui {

namespace {

const QString BACKGROUND_COLOR = QStringLiteral("#f7d6c3");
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
{
    setWindowTitle(QStringLiteral("辨識作業"));
    console_line("Screen width: " + std::to_string(swidth_));
    console_line("Screen height: " + std::to_string(sheight_));
    build_widgets();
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
    introlabel_->hide();
    session_.state.picksti();
    if (order_ == PresentationOrder::overlapped)
        present_overlapped(entered + std::chrono::seconds(1));
    else
        present_sequentially();
    if (session_.state.dropsti())
        next_button_->setEnabled(false);
}

void TaskWindow::present_sequentially()
{
    const auto& state = session_.state;
    const auto& settings = session_.settings;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    times_.sound = media::playsti(settings.wavpath, state.sound_file(), settings.dtypeq);
    show_count();
    std::array<QImage, 4> pictures;
    for (int k = 1; k <= 4; ++k)
        pictures[static_cast<std::size_t>(k - 1)] =
            media::picresize(settings.picdir, state.picture_file(k), pic_size_);
    put_pictures(pictures);
}

void TaskWindow::present_overlapped(std::chrono::steady_clock::time_point sound_start)
{
    // The sound is read and the device opened during the pause, so that it
    // starts a fixed second after the press; a failure still ends the
    // presentation only when the pause is over, with the counter unchanged.
    std::optional<media::Playback> playback;
    std::exception_ptr sound_failure;
    try {
        const auto& settings = session_.settings;
        playback.emplace(
            media::read_sound(settings.wavpath, session_.state.sound_file(), settings.dtypeq));
    } catch (...) {
        sound_failure = std::current_exception();
    }
    std::this_thread::sleep_until(sound_start);
    if (sound_failure)
        std::rethrow_exception(sound_failure);

    // The pictures are scaled while the sound plays, so that they are ready
    // the moment it ends. The sound starts first, so that the workers do not
    // delay its onset.
    playback->start();
    std::array<std::future<QImage>, 4> scaled = scale_pictures_in_background();
    times_.sound = playback->play_to_end();
    show_count();
    std::array<QImage, 4> pictures;
    for (std::size_t i = 0; i < scaled.size(); ++i)
        pictures[i] = scaled[i].get();
    put_pictures(pictures);
}

std::array<std::future<QImage>, 4> TaskWindow::scale_pictures_in_background() const
{
    std::array<std::future<QImage>, 4> scaled;
    for (int k = 1; k <= 4; ++k) {
        auto& slot = scaled[static_cast<std::size_t>(k - 1)];
        try {
            slot = std::async(std::launch::async, media::picresize, session_.settings.picdir,
                              session_.state.picture_file(k), pic_size_);
        } catch (...) {
            // Reported in its turn, after the sound, like a picture that fails to load.
            std::promise<QImage> failed;
            failed.set_exception(std::current_exception());
            slot = failed.get_future();
        }
    }
    return scaled;
}

void TaskWindow::show_count()
{
    mycanvas_->setText(QString::number(session_.state.showno));
}

void TaskWindow::resp(int choice)
{
    listenpic();
    session_.state.scoreresp(choice);
    if (!next_button_->isEnabled())
        show_end_box();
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
    // Closing the task window ends the program, even with a format dialog open.
    event->accept();
    QCoreApplication::exit(0);
}

}  // namespace tovrin::ui
