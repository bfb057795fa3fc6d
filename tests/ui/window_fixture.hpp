#pragma once

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "support/sound_capture.hpp"
#include "support/scratch_dir.hpp"
#include "task_files.hpp"
#include "scripted_dialogs.hpp"
#include "ui/counterview.hpp"
#include "ui/session.hpp"
#include "ui/taskwindow.hpp"

namespace tovrin::present {
// Names the order in test output instead of its bytes.
inline void PrintTo(PresentationOrder order, std::ostream* out)
{
    *out << (order == PresentationOrder::overlapped ? "overlapped" : "sequential");
}
}  // namespace tovrin::present

namespace tovrin::testing {

// A parameterised test's name for the presentation order it runs in.
inline std::string order_name(const ::testing::TestParamInfo<present::PresentationOrder>& test)
{
    return test.param == present::PresentationOrder::overlapped ? "Overlapped" : "Sequential";
}

// The response log with LF line ends: on Windows it is written with
// CR LF, which every line must have.
inline std::string read_log()
{
    std::string text = ScratchDir::read("selkar.txt");
#ifdef _WIN32
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        EXPECT_NE(text[i], '\r') << "a lone CR in the log";
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ADD_FAILURE() << "a line of the log ends in LF alone: " << text;
        lf += text[i];
    }
    text = lf;
#endif
    return text;
}

// A task window in a scratch working directory, playing on the recorded
// default output, with its modal boxes answered by a script.
class WindowTest : public ::testing::Test {
protected:
    ScratchDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<ui::Session> session;
    std::unique_ptr<ui::TaskWindow> window;

    void SetUp() override { SoundCapture::instance().clear(); }

    void start(QSize screen = {800, 600}, media::SoundDevice sound_device = {})
    {
        session = std::make_unique<ui::Session>();
        window = std::make_unique<ui::TaskWindow>(screen, *session, dialogs, std::move(sound_device));
        window->show();
    }

    template <typename T = QWidget>
    T* widget(const char* name) const
    {
        auto* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QPushButton* next_button() const { return widget<QPushButton>("next_button"); }
    QPushButton* choice_button(int k) const
    {
        return widget<QPushButton>(("choose" + std::to_string(k) + "_button").c_str());
    }
    QString counter() const { return widget<ui::CounterView>("mycanvas")->text(); }

    // Clicks Next and lets the presentation run its course: the window
    // returns at once and is told when the sound has ended and the pictures
    // are up.
    void press_next()
    {
        QTest::mouseClick(next_button(), Qt::LeftButton);
        wait_for_presentation();
    }
    void wait_for_presentation() const
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->settled(); }, 30000))
            << "the presentation did not end";
    }
    void press_choice(int k) { QTest::mouseClick(choice_button(k), Qt::LeftButton); }

    QColor shown_colour(int k) const
    {
        const QPushButton* button = choice_button(k);
        const QImage image = button->icon().pixmap(button->iconSize()).toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }

    static bool same_colour(QColor a, QColor b)
    {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    }

    bool shows_placeholders() const
    {
        for (int k = 1; k <= 4; ++k)
            if (!same_colour(shown_colour(k), TaskFiles::placeholder_colour()))
                return false;
        return true;
    }

    // The item whose four pictures the buttons show, if any of `count`.
    std::optional<int> shown_item(int count) const
    {
        for (int item = 1; item <= count; ++item) {
            bool all = true;
            for (int k = 1; k <= 4; ++k)
                all = all && same_colour(shown_colour(k), TaskFiles::picture_colour(item, k));
            if (all)
                return item;
        }
        return std::nullopt;
    }

    static bool played_something()
    {
        const auto recording = SoundCapture::instance().last_recording();
        return recording && recording->frames > 0;
    }

    static std::string log() { return read_log(); }
};

}  // namespace tovrin::testing
