#include "ui/setupmenus.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "task/audioformat.hpp"
#include "ui/console.hpp"
#include "ui/credits_config.hpp"
#include "ui/dialogs.hpp"
#include "ui/guard.hpp"
#include "ui/session.hpp"

namespace tovrin::ui {

namespace {

QLineEdit* add_entry_field(QWidget* dialog, QHBoxLayout* row, const QString& start_value)
{
    auto* field = new QLineEdit(start_value, dialog);
    const QFontMetrics metrics(field->font());
    const QMargins margins = field->textMargins() + field->contentsMargins();
    // Twenty average characters wide, plus the frame.
    field->setFixedWidth(20 * metrics.averageCharWidth() + margins.left() + margins.right() + 8);
    row->addWidget(field);
    return field;
}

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
    setWindowTitle(QStringLiteral("設定"));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(750, 100);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Each element keeps 10 pixels of air on every side.
    auto add_label = [&](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setContentsMargins(10, 10, 10, 10);
        row->addWidget(label);
    };
    add_label(QStringLiteral("Sampling frequency: "));
    entry1_ = add_entry_field(this, row, QStringLiteral("22050"));
    entry1_->setObjectName(QStringLiteral("entry1"));
    add_label(QStringLiteral("int16 or float32: "));
    entry2_ = add_entry_field(this, row, QStringLiteral("int16"));
    entry2_->setObjectName(QStringLiteral("entry2"));
    row->addStretch();
    for (QLineEdit* field : {entry1_, entry2_})
        row->setAlignment(field, Qt::AlignVCenter);

    auto* ok = new QPushButton(QStringLiteral("確定"), this);
    ok->setObjectName(QStringLiteral("ok_button"));
    ok->setAutoDefault(false);
    ok->setGeometry(650, 20, 70, 50);
    connect_guarded(ok, &QPushButton::clicked, this, dialogs_, "close_pop",
                    [this] { close_pop(); });
}

void AudioFormatDialog::close_pop()
{
    auto& settings = session_.settings;
    task::apply_audio_format(settings, utf8(entry1_->text()), utf8(entry2_->text()));
    console_line("fsq: " + std::to_string(settings.fs) + " wavformate: " + settings.dtypeq);
    close();
}

SetupMenus::SetupMenus(QMainWindow& window, Session& session, Dialogs& dialogs)
    : QObject(&window)
    , window_(window)
    , session_(session)
    , dialogs_(dialogs)
{
    QMenuBar* bar = window.menuBar();
    QMenu* setup = bar->addMenu(QStringLiteral("Setup"));
    setup->setObjectName(QStringLiteral("setup_menu"));
    add_entry(setup, QStringLiteral("subject_action"), QStringLiteral("設定受測者編號"),
              "popupwin3", [this] { popupwin3(); });
    add_entry(setup, QStringLiteral("audio_format_action"), QStringLiteral("設定音檔格式"),
              "popupwin", [this] { popupwin(); });
    add_entry(setup, QStringLiteral("item_list_action"), QStringLiteral("設定csv資料檔"),
              "popupwin2", [this] { popupwin2(); });

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("help_menu"));
    add_entry(help, QStringLiteral("instruction_action"), QStringLiteral("使用說明"),
              "instruction", [this] { instruction(); });
    add_entry(help, QStringLiteral("credits_action"), QStringLiteral("版權"), "credits",
              [this] { credits(); });
    // Every log line is already in the file, so leaving at once loses nothing.
    add_entry(help, QStringLiteral("exit_action"), QStringLiteral("退出"), "exit",
              [] { QCoreApplication::exit(0); });
}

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
        dialogs_.ask_text(&window_, QStringLiteral("受測者編號"),
                          QStringLiteral("受測者編號(預設為000):"));
    const QString id = answer && !answer->isEmpty() ? *answer : QStringLiteral("000");
    if (const auto problem = task::subject_id_problem(utf8(id))) {
        // A line break would split the subject line and forge others.
        report_error("popupwin3", *problem);
        dialogs_.warn(&window_, QStringLiteral("受測者編號"),
                      QStringLiteral("受測者編號不可含有換行或其他控制字元，編號仍為 %1。")
                          .arg(QString::fromStdString(session_.state.subno)));
        return;
    }
    session_.state.setsubno(utf8(id));
    dialogs_.inform(&window_, QStringLiteral("編號ID"),
                    QStringLiteral("受測者編號為 %1 ").arg(id));
}

AudioFormatDialog* SetupMenus::popupwin()
{
    auto* dialog = new AudioFormatDialog(&window_, session_, dialogs_);
    dialog->show();
    return dialog;
}

void SetupMenus::popupwin2()
{
    const std::optional<QString> answer =
        dialogs_.ask_text(&window_, QStringLiteral("資料檔名稱"),
                          QStringLiteral("csv資料檔名稱(預設為tovrin.csv):"));
    auto& settings = session_.settings;
    // A cancelled prompt is echoed as an empty line.
    settings.csvfile = answer ? utf8(*answer) : std::string();
    console_line(settings.csvfile);
    if (settings.csvfile.empty())
        settings.csvfile = "tovrin.csv";
    task::readcsv(settings, session_.state);
    dialogs_.inform(&window_, QStringLiteral("資料檔名稱"),
                    QStringLiteral("設定新的csv資料檔名稱為 %1 !")
                        .arg(QString::fromStdString(settings.csvfile)));
}

void SetupMenus::instruction()
{
    dialogs_.inform(
        &window_, QStringLiteral("注意事項"),
        QStringLiteral(
            "1.預設資料檔為tovrin.csv，需先在此檔中設定音檔名稱、四個選項圖片和答案(1-4)，"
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
        if (*part != '\0')
            developer << QString::fromUtf8(part);
    }
    dialogs_.inform(&window_, QStringLiteral("版權所有"),
                    QStringLiteral("本程式由 %1 開發。\n 歡迎來信提供意見：%2")
                        .arg(developer.join(QLatin1Char(' ')),
                             QString::fromUtf8(TOVRIN_CREDITS_EMAIL)));
}

}  // namespace tovrin::ui
