/*
 * Builds the operator's Setup and Help menus on the task window, and the modeless dialog that sets
 * the sampling frequency and the sample format. Menu entries and the dialog's OK button run
 * through connect_guarded, and their handlers ask through Dialogs and write to the Session that
 * the window also works on. Changes that may need another format of the sound device leave as
 * sounds_changed: the dialog's audio_format_set is passed on as that signal, while a new item list
 * or subject sends it directly. Starting the next subject needs the callback from
 * set_next_subject; until that is given, the handler asks and then changes nothing.
 */
#include "setupmenus.hpp"

#include <algorithm>

#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRect>

#include "media/sound.hpp"
#include "task/audioformat.hpp"
#include "ui/console.hpp"
#include "ui/credits_config.hpp"
#include "ui/dialogs.hpp"
#include "guard.hpp"
#include "session.hpp"

namespace tovrin::ui {

namespace {

// Where the OK button stands in the 750 x 100 dialog while the row of labels
// and fields leaves it room, and the air kept around each element.
constexpr QRect ok_place(650, 20, 70, 50);
// In pixels: the margin inside each label, the least gap between the second field and the OK
// button, and the least gap between that button and the dialog's right edge.
constexpr int air = 10;

// The width of a one-line field that shows `characters` average characters.
int field_width(const QLineEdit* field, int characters)
{
    // Measured with the field's own font, so the width follows a font change. With an average
    // character 8 pixels wide and no margins, 20 characters give 20 * 8 + 8 = 168.
    const QFontMetrics metrics(field->font());
    const QMargins margins = field->textMargins() + field->contentsMargins();
    // Plus the frame.
    return characters * metrics.averageCharWidth() + margins.left() + margins.right() + 8;
}

QLabel* add_label(QWidget* dialog, const QString& text)
{
    auto* label = new QLabel(text, dialog);
    label->setContentsMargins(air, air, air, air);
    return label;
}

QLineEdit* add_entry_field(QWidget* dialog, const QString& object_name, const QString& start_value)
{
    auto* field = new QLineEdit(start_value, dialog);
    field->setObjectName(object_name);
    return field;
}

// Left-aligned, centred vertically in a dialog `height` high.
void place(QWidget* element, int x, int width, int height)
{
    // The element keeps its preferred height: 24 high in a dialog of 100, it starts at y = (100 -
    // 24) / 2 = 38.
    const int element_height = element->sizeHint().height();
    element->setGeometry(x, (height - element_height) / 2, width, element_height);
}

// The session's settings and state hold their text as std::string in UTF-8, so text from a field
// or a prompt passes through here on its way to them.
std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

}  // namespace

AudioFormatDialog::AudioFormatDialog(QWidget* parent, Session& session, Dialogs& dialogs)
    : QDialog(parent)
    , session_(session)
    , dialogs_(dialogs)
{
    setObjectName(QStringLiteral("popupwin"));
    setWindowTitle(tr("設定"));
    setModal(false);
    // Each dialog disposes of itself once closed; popupwin keeps no pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(750, 100);

    label1_ = add_label(this, tr("Sampling frequency: "));
    // The fields open with these fixed values, whatever the session holds at the time.
    entry1_ = add_entry_field(this, QStringLiteral("entry1"), QStringLiteral("22050"));
    label2_ = add_label(this, tr("int16 or float32: "));
    entry2_ = add_entry_field(this, QStringLiteral("entry2"), QStringLiteral("int16"));
    ok_ = new QPushButton(tr("確定"), this);
    ok_->setObjectName(QStringLiteral("ok_button"));
    // A push button in a QDialog is an auto-default one unless told otherwise, and Enter in a
    // field would then click it and apply the half-filled form.
    ok_->setAutoDefault(false);
    // Needs all five elements, since it measures the labels and a field and moves every one of
    // them.
    lay_out();
    connect_guarded(ok_, &QPushButton::clicked, this, dialogs_, "close_pop",
                    [this] { close_pop(); });
}

// Traced with labels of 250 in all and fields wanting 168: the row needs 250 + 336 + 10 = 596, so
// the button stays at 650 and the fields get their 168. With labels of 330 and fields wanting 200
// the row needs 740: the button stops at 670 and each field gets (670 - 10 - 330) / 2 = 165.
void AudioFormatDialog::lay_out()
{
    // Fields are 20 characters wide while they fit. At large fonts (Windows'
    // 125 % scaling, say) the row outgrows the button's place: the button
    // then moves right, at most to the dialog's edge less the air, and what
    // the row still lacks is taken from the two fields alike. Labels keep
    // their whole text.
    const int labels = label1_->sizeHint().width() + label2_->sizeHint().width();
    const int wanted_field = field_width(entry1_, 20);
    // 750 - 10 - 70 = 670. It must not fall below ok_place.x(), 650, because std::clamp requires
    // its lower bound to be no greater than its upper one; a dialog narrower than 730 would break
    // that.
    const int rightmost = width() - air - ok_place.width();
    const int ok_x = std::clamp(labels + 2 * wanted_field + air, ok_place.x(), rightmost);
    const int field = std::min(wanted_field, (ok_x - air - labels) / 2);

    int x = 0;
    // Each call starts where the one before ended, so the order of the calls below is the order on
    // the screen.
    const auto put = [&](QWidget* element, int element_width) {
        place(element, x, element_width, height());
        x += element_width;
    };
    put(label1_, label1_->sizeHint().width());
    put(entry1_, field);
    put(label2_, label2_->sizeHint().width());
    put(entry2_, field);
    ok_->setGeometry(ok_x, ok_place.y(), ok_place.width(), ok_place.height());
}

void AudioFormatDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A font change can arrive while the constructor is still running. ok_ is the last element
    // made, so once it is set the other four exist too.
    if (event->type() == QEvent::FontChange && ok_ != nullptr)
        lay_out();
}

void AudioFormatDialog::close_pop()
{
    auto& settings = session_.settings;
    // Should this throw, nothing below runs: the dialog stays open with what was typed, and no
    // signal is sent.
    task::apply_audio_format(settings, utf8(entry1_->text()), utf8(entry2_->text()));
    console_line("fsq: " + std::to_string(settings.fs) + " wavformate: " + settings.dtypeq);
    // Qt puts the deletion off until control is back in the event loop, so the members and the
    // signal can still be used below.
    close();
    // Taken as given, as always; but a format no sound plays in would fail
    // every presentation after, with the console hidden in full screen.
    try {
        // Called only for the exception it throws on an unknown format; the result is dropped and
        // the setting stays as typed.
        media::sample_format(settings.dtypeq);
    } catch (const media::PlaybackError&) {
        console_line("The sample format \"" + settings.dtypeq + "\" is unknown: sounds play only in int16 or "
                     "float32, so every presentation fails until the format is set again.");
        // The box belongs to the task window, since this dialog is already closed.
        dialogs_.warn(parentWidget(), tr("設定"),
                      tr("音檔格式「%1」無法使用：只能是 int16 或 float32。在重新設定之前，每個項目的聲音都無法播放。")
                          .arg(QString::fromStdString(settings.dtypeq)));
    }
    // Sent for an unknown format as well, because the settings have changed either way.
    emit audio_format_set();
}

// The constructor takes these by position, Setup first and Help second, so a new title must keep
// that order.
QStringList SetupMenus::titles()
{
    return {tr("Setup"), tr("Help")};
}

// The window is the QObject parent and deletes this object; the references to session and dialogs
// must outlive it.
SetupMenus::SetupMenus(QMainWindow& window, Session& session, Dialogs& dialogs)
    : QObject(&window)
    , window_(window)
    , session_(session)
    , dialogs_(dialogs)
{
    QMenuBar* bar = window.menuBar();
    const QStringList title = titles();
    QMenu* setup = bar->addMenu(title[0]);
    setup->setObjectName(QStringLiteral("setup_menu"));
    add_entry(setup, QStringLiteral("subject_action"), tr("設定受測者編號"),
              "popupwin3", [this] { popupwin3(); });
    add_entry(setup, QStringLiteral("audio_format_action"), tr("設定音檔格式"),
              "popupwin", [this] { popupwin(); });
    add_entry(setup, QStringLiteral("item_list_action"), tr("設定csv資料檔"),
              "popupwin2", [this] { popupwin2(); });
    add_entry(setup, QStringLiteral("next_subject_action"), tr("下一位受測者"), "next_subject",
              [this] { next_subject(); });

    QMenu* help = bar->addMenu(title[1]);
    help->setObjectName(QStringLiteral("help_menu"));
    add_entry(help, QStringLiteral("instruction_action"), tr("使用說明"),
              "instruction", [this] { instruction(); });
    add_entry(help, QStringLiteral("credits_action"), tr("版權"), "credits",
              [this] { credits(); });
    // Leaves through the window's close, which writes what is still due.
    add_entry(help, QStringLiteral("exit_action"), tr("退出"), "exit",
              [this] { window_.close(); });
}

// `handler` is the name the guard is given for the entry, here that of the method it calls.
void SetupMenus::add_entry(QMenu* menu, const QString& object_name, const QString& text,
                           const char* handler, std::function<void()> action)
{
    QAction* entry = menu->addAction(text);
    entry->setObjectName(object_name);
    connect_guarded(entry, &QAction::triggered, &window_, dialogs_, handler, std::move(action));
}

void SetupMenus::popupwin3()
{
    const std::optional<QString> answer =
        dialogs_.ask_text(&window_, tr("受測者編號"),
                          tr("受測者編號(預設為000):"));
    // A cancelled prompt counts as an empty one here: both set 000. In next_subject a cancelled
    // prompt leaves everything as it was.
    const QString id = answer && !answer->isEmpty() ? *answer : QStringLiteral("000");
    // Checked before setsubno, so a refused ID leaves the former one in place, which is the one
    // the message shows.
    if (const auto problem = task::subject_id_problem(utf8(id))) {
        // A line break would split the subject line and forge others.
        report_error("popupwin3", *problem);
        dialogs_.warn(&window_, tr("受測者編號"),
                      tr("受測者編號不可含有換行或其他控制字元，編號仍為 %1。")
                          .arg(QString::fromStdString(session_.state.subno)));
        return;
    }
    session_.state.setsubno(utf8(id));
    dialogs_.inform(&window_, tr("編號ID"),
                    tr("受測者編號為 %1 ").arg(id));
}

void SetupMenus::next_subject()
{
    const std::optional<QString> answer =
        dialogs_.ask_text(&window_, tr("下一位受測者"), tr("下一位受測者編號(預設為000):"));
    if (!answer)
        return;
    const QString id = answer->isEmpty() ? QStringLiteral("000") : *answer;
    if (const auto problem = task::subject_id_problem(utf8(id))) {
        report_error("next_subject", *problem);
        dialogs_.warn(&window_, tr("下一位受測者"),
                      tr("受測者編號不可含有換行或其他控制字元，編號仍為 %1。")
                          .arg(QString::fromStdString(session_.state.subno)));
        return;
    }
    // False means that no callback was set or that the start was refused, as TaskWindow does
    // during a presentation, after its own message. In both cases the signal and the confirmation
    // below are left out.
    if (!start_next_subject_ || !start_next_subject_(utf8(id)))
        return;
    // The item list was read anew.
    emit sounds_changed();
    dialogs_.inform(&window_, tr("下一位受測者"), tr("受測者編號為 %1，作業從頭開始。").arg(id));
}

// The pointer returned is good only until the dialog closes, when it deletes itself.
AudioFormatDialog* SetupMenus::popupwin()
{
    auto* dialog = new AudioFormatDialog(&window_, session_, dialogs_);
    connect(dialog, &AudioFormatDialog::audio_format_set, this, &SetupMenus::sounds_changed);
    dialog->show();
    return dialog;
}

void SetupMenus::popupwin2()
{
    const std::optional<QString> answer =
        dialogs_.ask_text(&window_, tr("資料檔名稱"),
                          tr("csv資料檔名稱(預設為tovrin.csv):"));
    auto& settings = session_.settings;
    // A cancelled prompt is echoed as an empty line.
    settings.csvfile = answer ? utf8(*answer) : std::string();
    // Echoed before the default is filled in, so an empty answer shows as an empty line although
    // tovrin.csv is then read.
    console_line(settings.csvfile);
    if (settings.csvfile.empty())
        settings.csvfile = "tovrin.csv";
    // Runs after a cancelled prompt too, which therefore goes back to tovrin.csv.
    task::readcsv(settings, session_.state);
    emit sounds_changed();
    dialogs_.inform(&window_, tr("資料檔名稱"),
                    tr("設定新的csv資料檔名稱為 %1 !")
                        .arg(QString::fromStdString(settings.csvfile)));
}

void SetupMenus::instruction()
{
    dialogs_.inform(
        &window_, tr("注意事項"),
        tr("1.預設資料檔為tovrin.csv，需先在此檔中設定音檔名稱、四個選項圖片和答案(1-4)，"
           "並在picwav檔案夾中放相應音檔，並檢查或清空selkar.txt記錄檔(將附加反應資料)。\n"
           " 2.csv檔可在notepad++可直接更改與儲存，若欲在notepad編寫，則用[另存為]，"
           "編碼選UTF8，再存檔。若欲在Excel中編寫，則程序較複雜，請另見說明文件。\n"
           " 3.測試開始之前需先設定受試者編號，受試者編號會記錄於selkar.txt記錄檔中。"));
}

void SetupMenus::credits()
{
    QStringList developer;
    for (const char* part : {TOVRIN_CREDITS_INSTITUTION, TOVRIN_CREDITS_DEPARTMENT,
                             TOVRIN_CREDITS_AUTHOR}) {
        // Empty parts are skipped, so that the join below leaves no stray spaces.
        if (*part != '\0')
            developer << QString::fromUtf8(part);
    }
    // Both texts go in with a single arg call: chained calls would also replace a %2 that happened
    // to stand in the first text.
    dialogs_.inform(&window_, tr("版權所有"),
                    tr("本程式由 %1 開發。\n 歡迎來信提供意見：%2")
                        .arg(developer.join(QLatin1Char(' ')),
                             QString::fromUtf8(TOVRIN_CREDITS_EMAIL)));
}

}  // namespace tovrin::ui
