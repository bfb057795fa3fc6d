/*
 * Checks the interface's Chinese and English texts: how the language follows from the lab's
 * setting and the system's list, what one walk through the window shows in each language, whether
 * the instruction line fits, and what Qt's real dialogs display. The Chinese strings are the
 * source texts, and English replaces them only while a ui::InterfaceLanguage lives, so that object
 * is made before a window and destroyed after it. The walk collects label and text pairs in a
 * fixed order, which the table test compares by position; a step added to one needs its rows in
 * the other.
 */
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <optional>
#include <utility>
#include <vector>

#include "taskfiles/responselog.hpp"
#include "ui/dialogs.hpp"
#include "ui/guard.hpp"
#include "ui/language.hpp"
#include "ui/setupmenus.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using Language = taskfiles::LabSettings::Language;

bool has_chinese(const QString& text)
{
    // Besides the ideographs, the ranges take in CJK punctuation and full-width forms, so a
    // full-width colon left behind in an otherwise English text is caught too.
    static const QRegularExpression chinese(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{3400}-\\x{4dbf}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    // One such character anywhere is enough. An empty text gives false, so callers that need a
    // text to be there must check that separately.
    return text.contains(chinese);
}

QString next_text()
{
    // The context and source text are the lookup key. With no translation installed, Qt returns
    // the source itself, so the Chinese result means that no English is active.
    return QCoreApplication::translate("tovrin::ui::TaskWindow", "下一題");
}

TEST(InterfaceLanguage, FollowsTheLabAndTheSystem)
{
    struct Case {
        Language language;
        QStringList ui_languages;
        bool english;
    };
    // The first two rows set the lab's choice against the system's list, to show that an explicit
    // choice wins. In the others the system decides: Chinese tags of differing script or region
    // and Cantonese give Chinese, while anything else, even the bare "C" locale, gives English.
    const Case cases[] = {
        {Language::chinese, {QStringLiteral("en-US")}, false},
        {Language::english, {QStringLiteral("zh-TW")}, true},
        {Language::system, {QStringLiteral("zh-TW"), QStringLiteral("en-US")}, false},
        {Language::system, {QStringLiteral("zh-Hant-HK")}, false},
        {Language::system, {QStringLiteral("zh-CN")}, false},
        {Language::system, {QStringLiteral("yue-HK")}, false},
        // The first, most preferred language decides.
        {Language::system, {QStringLiteral("en-US"), QStringLiteral("zh-TW")}, true},
        {Language::system, {QStringLiteral("de-DE")}, true},
        {Language::system, {QStringLiteral("C")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ui_languages.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(ui::speaks_english(c.language, c.ui_languages), c.english);
        {
            // The inner block ends this object's life before the check below it, which expects the
            // Chinese back.
            const ui::InterfaceLanguage language(c.language, c.ui_languages);
            EXPECT_EQ(language.english(), c.english);
            EXPECT_EQ(next_text(), c.english ? QStringLiteral("Next") : QStringLiteral("下一題"));
        }
        EXPECT_EQ(next_text(), QStringLiteral("下一題")) << "the English outlived its owner";
    }
}

// What the window, its menus, its dialog and its boxes show, in the order
// that one walk through them meets it.
struct Shown {
    std::string where;
    QString text;
};

class LanguageTest : public WindowTest {
protected:
    // Optional so that a test can choose its language when it starts a window, and replace it on
    // the next pass.
    std::optional<ui::InterfaceLanguage> language;

    // The tests also call this by hand at the end of each pass. The framework's own call
    // afterwards finds both members empty and does nothing.
    void TearDown() override
    {
        // Each test's English ends with it, before the next test's window.
        window.reset();
        language.reset();
    }

    // A one-item task in a window speaking `chosen`, whose data file (Excel's
    // ";") makes the window name another at start-up; then every menu entry,
    // the dialog, and a trial to its end box.
    std::vector<Shown> walk(Language chosen)
    {
        // This has to be in place before start(), since the window takes its texts while it is
        // being built. The zh-TW list does not matter here, because `chosen` is never
        // Language::system.
        language.emplace(chosen, QStringList{QStringLiteral("zh-TW")});
        TaskFiles::write_task(1, {1});
        ScratchDir::write("selkar_trials.csv", "session;subject;item\r\n");
        // Keeps the console messages of the start-up and of the provoked failure out of the test
        // output. GoogleTest allows one stderr capture at a time, so each walk must end its own
        // before the next begins.
        CaptureStderr();
        start();
        std::vector<Shown> shown;
        shown.push_back({"window title", window->windowTitle()});
        shown.push_back({"instruction line", widget<QLabel>("introlabel")->text()});
        shown.push_back({"Next", next_button()->text()});
        QStringList menus;
        for (QAction* title : window->menuBar()->actions()) {
            QStringList entries;
            for (QAction* entry : title->menu()->actions())
                entries << entry->text();
            shown.push_back({"menu " + title->text().toStdString(), entries.join(QLatin1Char('|'))});
            menus << title->text();
        }
        // The menu names are complete only after the loop, yet the table lists the bar before its
        // menus. Index 3 is the place just after the title, the instruction line and Next.
        shown.insert(shown.begin() + 3, {"menu bar", menus.join(QLatin1Char('|'))});

        ui::AudioFormatDialog* format = window->menus().popupwin();
        shown.push_back({"format dialog title", format->windowTitle()});
        QStringList labels;
        for (const QLabel* label : format->findChildren<QLabel*>())
            labels << label->text();
        shown.push_back({"format dialog labels", labels.join(QLatin1Char('|'))});
        shown.push_back({"format dialog OK", format->findChild<QPushButton*>(QStringLiteral("ok_button"))->text()});
        // Checked while the format dialog is still open, so that its widgets are among those
        // inspected.
        everything_english_if(chosen == Language::english);
        format->close();

        // One answer for each prompt below, in order: a valid number, one with a line break that
        // is refused so that A7 stays, and a cancelled file name, after which the box still names
        // tovrin.csv.
        dialogs.answers = {QStringLiteral("A7"), QStringLiteral("A\nB"), std::nullopt};
        window->menus().popupwin3();
        window->menus().popupwin3();
        window->menus().popupwin2();
        window->menus().instruction();
        window->menus().credits();
        press_next();
        // The task's one item has answer 1, so this press is right and the end box reports a score
        // of 1.
        press_choice(1);
        // Throws the log failure directly, so that the guard's warning box appears without a file
        // that really cannot be written.
        ui::run_guarded("resp1", window.get(), dialogs,
                        [] { throw taskfiles::LogWriteError("selkar.txt: cannot be written"); });
        GetCapturedStderr();
        // The list reaches back to start-up, so the warning about the other data file comes first,
        // ahead of the boxes opened above.
        for (const auto& box : dialogs.shown) {
            shown.push_back({box.kind.toStdString() + " title", box.title});
            // A box's reason from the program's files stays as the console has it.
            shown.push_back({box.kind.toStdString() + " text", box.text.section(QLatin1Char('\n'), 0, 0)});
        }
        everything_english_if(chosen == Language::english);
        return shown;
    }

    // Every widget's own texts: titles, labels, buttons, menus, tips.
    static void everything_english_if(bool english)
    {
        if (!english)
            return;
        // This covers hidden and top-level widgets as well, not just the window's visible
        // children.
        for (QWidget* widget : QApplication::allWidgets()) {
            const std::string name = widget->metaObject()->className() + std::string(" ") +
                                     widget->objectName().toStdString();
            QStringList texts{widget->windowTitle(), widget->toolTip(), widget->statusTip(),
                              widget->whatsThis()};
            if (auto* label = qobject_cast<QLabel*>(widget))
                texts << label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                texts << button->text();
            if (auto* menu = qobject_cast<QMenu*>(widget))
                texts << menu->title();
            // A menu's entries are its actions, so this reaches them without opening the menu.
            for (const QAction* action : widget->actions())
                texts << action->text() << action->toolTip() << action->statusTip();
            for (const QString& text : texts)
                EXPECT_FALSE(has_chinese(text)) << name << ": " << text.toStdString();
        }
    }
};

// Without a choice of language the texts are the ones the window has always
// shown, to the byte; in English none keeps a Chinese character, and each
// keeps what the program put into it.
TEST_F(LanguageTest, EveryTextIsTheChineseByDefaultAndEnglishWhenChosen)
{
    struct Text {
        const char* where;
        const char* chinese;
        // What the English must still hold of the program's own values.
        const char* english_keeps;
    };
    // Rows stand in the order in which walk() records them. A null Chinese text is not compared,
    // and an empty `english_keeps` demands nothing, since every string contains the empty one.
    const Text texts[] = {
        {"window title", "辨識作業", ""},
        {"instruction line", "請先設定受測者編號，再按[下一題] 聽題目，然後在四個選項中選出所聽到的。", ""},
        {"Next", "下一題", ""},
        {"menu bar", "Setup|Help", "Setup|Help"},
        {"menu Setup", "設定受測者編號|設定音檔格式|設定csv資料檔|下一位受測者", ""},
        {"menu Help", "使用說明|版權|退出", ""},
        {"format dialog title", "設定", ""},
        {"format dialog labels", "Sampling frequency: |int16 or float32: ", "Sampling frequency: |int16 or float32: "},
        {"format dialog OK", "確定", ""},
        {"warn title", "資料檔", ""},
        {"warn text", "這次的資料將寫入另一個檔案：", ""},
        {"prompt title", "受測者編號", ""},
        {"prompt text", "受測者編號(預設為000):", "000"},
        {"inform title", "編號ID", ""},
        {"inform text", "受測者編號為 A7 ", "A7"},
        {"prompt title", "受測者編號", ""},
        {"prompt text", "受測者編號(預設為000):", "000"},
        {"warn title", "受測者編號", ""},
        {"warn text", "受測者編號不可含有換行或其他控制字元，編號仍為 A7。", "A7"},
        {"prompt title", "資料檔名稱", ""},
        {"prompt text", "csv資料檔名稱(預設為tovrin.csv):", "tovrin.csv"},
        {"inform title", "資料檔名稱", ""},
        {"inform text", "設定新的csv資料檔名稱為 tovrin.csv !", "tovrin.csv"},
        {"inform title", "注意事項", ""},
        {"inform text", "1.預設資料檔為tovrin.csv，需先在此檔中設定音檔名稱、四個選項圖片和答案(1-4)，"
                        "並在picwav檔案夾中放相應音檔，並檢查或清空selkar.txt記錄檔(將附加反應資料)。",
         "tovrin.csv"},
        {"inform title", "版權所有", ""},
        {"inform text", nullptr, ""},  // named at configure time
        {"inform title", "The end", "The end"},
        {"inform text", "辨識作業完畢，共聽對 1 題，請檢視記錄檔!", "1"},
        {"warn title", "記錄檔寫入失敗", ""},
        {"warn text", "無法寫入記錄檔，這次的資料沒有記錄：", ""},
    };
    for (const Language chosen : {Language::chinese, Language::english}) {
        SCOPED_TRACE(chosen == Language::english ? "english" : "chinese");
        const std::vector<Shown> shown = walk(chosen);
        // Nine entries from the window, menus and dialog, then a title and a text for each of
        // eleven boxes, make 31. This must stop the test on a mismatch, because the loop indexes
        // the table by the same position.
        ASSERT_EQ(shown.size(), std::size(texts));
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const Text& text = texts[i];
            SCOPED_TRACE(text.where);
            EXPECT_EQ(shown[i].where, text.where);
            if (chosen == Language::chinese) {
                if (text.chinese != nullptr) {
                    EXPECT_EQ(shown[i].text, QString::fromUtf8(text.chinese));
                }
                continue;
            }
            // An empty string would pass the search for Chinese characters, so a missing text has
            // to be caught here.
            EXPECT_FALSE(shown[i].text.isEmpty());
            EXPECT_FALSE(has_chinese(shown[i].text)) << shown[i].text.toStdString();
            EXPECT_TRUE(shown[i].text.contains(QString::fromUtf8(text.english_keeps))) << shown[i].text.toStdString();
        }
        TearDown();
        // The recorded boxes pile up across walks. Left in place, the first pass's 22 entries
        // would raise the second pass's count from 31 to 53.
        dialogs.shown.clear();
        std::filesystem::remove("selkar.txt");
    }
}

// On a narrow screen the instruction line stays on one line left of the
// counter in either language, the Chinese at its own size. 720 px is
// narrower than a lab's screen: there the English runs past the counter
// even in this machine's fonts (at 800 px it does only in wider ones, some
// 780 px at 12 pt).
TEST_F(LanguageTest, TheInstructionLineClearsTheCounterOnANarrowScreen)
{
    for (const int width : {800, 720}) {
        for (const Language chosen : {Language::chinese, Language::english}) {
            SCOPED_TRACE(std::to_string(width) + (chosen == Language::english ? " px, english" : " px, chinese"));
            language.emplace(chosen, QStringList{QStringLiteral("zh-TW")});
            TaskFiles::write_task(1, {1});
            start({width, 600});
            const auto* line = widget<QLabel>("introlabel");
            const auto* counter = widget<ui::CounterView>("mycanvas");
            // QRect::right() is the last column inside the rectangle, so a strict comparison means
            // that the two share no column.
            EXPECT_LT(line->geometry().right(), counter->geometry().left());
            // A line wrapped once would need at least two font heights, so anything below that is
            // a single line.
            EXPECT_LT(line->height(), 2 * QFontMetrics(line->font()).height()) << "one line";
            if (chosen == Language::chinese) {
                // Only the Chinese size is pinned; the English may use another size to fit.
                EXPECT_EQ(line->font().pointSize(), 12);
            }
            TearDown();
        }
    }
}

// Qt's own prompt and box, whose buttons are Qt's English in either
// language, as they always were.
TEST(RealDialogs, SpeakTheChosenLanguage)
{
    for (const Language chosen : {Language::chinese, Language::english}) {
        SCOPED_TRACE(chosen == Language::english ? "english" : "chinese");
        // Declared before the window, and so destroyed after it, on each pass of the loop.
        const ui::InterfaceLanguage language(chosen, {QStringLiteral("zh-TW")});
        ScratchDir dir;
        TaskFiles::write_task(1);
        ui::Session session;
        ui::QtDialogs real;
        ui::TaskWindow window({800, 600}, session, real);
        window.show();

        QStringList seen;
        // The trigger below blocks inside the modal dialogs' own event loops. This timer still
        // fires there, and is what reads and closes them.
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // A tick may fall when no dialog is open; the next one tries again.
            if (modal == nullptr)
                return;
            seen << modal->windowTitle();
            // A message box may hold a label without text, such as the one for its icon, which
            // would shift the positions checked below.
            for (const QLabel* label : modal->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    seen << label->text();
            // Drops the mnemonic marker, so that a button reads "OK" whether or not the platform
            // gives it a shortcut.
            for (const QAbstractButton* button : modal->findChildren<QAbstractButton*>())
                seen << button->text().remove(QLatin1Char('&'));
            if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
                prompt->setTextValue(QStringLiteral("C9"));
                prompt->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box->accept();
            }
        });
        // Repeats, because the number prompt is followed by a confirmation box. A single shot
        // would leave that box open and the test hanging.
        answerer.start(20);
        window.findChild<QAction*>(QStringLiteral("subject_action"))->trigger();
        answerer.stop();

        if (chosen == Language::chinese) {
            EXPECT_EQ(seen, (QStringList{QStringLiteral("受測者編號"), QStringLiteral("受測者編號(預設為000):"),
                                         QStringLiteral("OK"), QStringLiteral("Cancel"), QStringLiteral("編號ID"),
                                         QStringLiteral("受測者編號為 C9 "), QStringLiteral("OK")}));
        } else {
            // Four texts from the prompt (title, label, OK, Cancel) and three from the box (title,
            // text, OK). That puts the box's text at index 5, and the indexing below needs all
            // seven.
            ASSERT_EQ(seen.size(), 7);
            for (const QString& text : seen)
                EXPECT_FALSE(has_chinese(text)) << text.toStdString();
            EXPECT_EQ(seen[2], QStringLiteral("OK"));
            EXPECT_EQ(seen[3], QStringLiteral("Cancel"));
            EXPECT_TRUE(seen[5].contains(QStringLiteral("C9")));
        }
    }
}

}  // namespace
}  // namespace tovrin::testing
