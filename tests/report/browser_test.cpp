// The report as a real browser shows it: headless Chromium takes
// screenshots, and the test reads their pixels.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "report/report.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tovrin::testing::ScratchDir;

fs::path find_chromium()
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        for (const char* name : {"chromium", "chromium-browser"})
            if (fs::exists(fs::path(folder) / name))
                return fs::path(folder) / name;
    return {};
}

// A screenshot of `page` at `width` x `height`, from a profile of its own
// that nothing else has touched and that goes afterwards.
QImage screenshot(const fs::path& chromium, const fs::path& page, int width, int height)
{
    const fs::path profile = tovrin::testing::fresh_directory("tovrin-chromium-");
    const fs::path png = fs::absolute("shot.png");
    fs::remove(png);
    const std::string command =
        "timeout 180 '" + chromium.string() +
        "' --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
        " --disable-background-networking --disable-component-update --disable-sync"
        " --hide-scrollbars --user-data-dir='" + profile.string() + "' --screenshot='" + png.string() +
        "' --window-size=" + std::to_string(width) + "," + std::to_string(height) + " 'file://" +
        fs::absolute(page).string() + "' >chromium.log 2>&1";
    const int status = std::system(command.c_str());
    std::error_code ignored;
    fs::remove_all(profile, ignored);
    EXPECT_EQ(status, 0) << ScratchDir::read("chromium.log");
    return QImage(QString::fromStdString(png.string()));
}

// Pixels darker than mid grey: text, axes, bars.
int dark_pixels(const QImage& image, const QRect& area)
{
    int dark = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    return dark;
}

// Each plot of the page, as the report embeds it.
std::vector<std::string> plots_of(const std::string& html)
{
    const std::regex plot_tag(R"(<img class="plot"[^>]*>)");
    std::vector<std::string> plots;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), plot_tag); it != std::sregex_iterator(); ++it)
        plots.push_back(it->str());
    return plots;
}

// Each plot in a slot of its own at a known place, shown by the browser,
// draws more than `least` dark pixels.
void expect_drawn(const fs::path& chromium, const std::vector<std::string>& plots, int least)
{
    constexpr int slot_width = 640, slot_height = 380;
    std::string plot_page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{margin:0}"
                            "div{position:absolute;left:0;width:640px;height:380px;overflow:hidden}"
                            "img{display:block}</style></head><body>";
    for (std::size_t i = 0; i < plots.size(); ++i)
        plot_page += "<div style=\"top:" + std::to_string(i * slot_height) + "px\">" + plots[i] + "</div>";
    ScratchDir::write("plots.html", plot_page + "</body></html>");
    const int height = static_cast<int>(plots.size()) * slot_height;
    const QImage shot = screenshot(chromium, "plots.html", slot_width, height);
    ASSERT_FALSE(shot.isNull());
    for (std::size_t i = 0; i < plots.size(); ++i) {
        const QRect area(0, static_cast<int>(i) * slot_height, slot_width, slot_height);
        EXPECT_GT(dark_pixels(shot, area), least) << "plot " << i + 1 << " shows nothing";
    }
}

TEST(ReportInBrowser, ThePageAndEachPlotShowDrawnPixels)
{
    const fs::path chromium = find_chromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    ScratchDir scratch;
    ScratchDir::write("selkar_trials.csv", tovrin::testing::two_sessions);
    std::ostringstream out, err;
    ASSERT_EQ(tovrin::report::run_report({}, out, err), 0) << err.str();

    const QImage page = screenshot(chromium, "selkar_report.html", 1000, 1400);
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(dark_pixels(page, page.rect()), page.width() * page.height() / 100) << "the page is blank";

    const std::vector<std::string> plots = plots_of(ScratchDir::read("selkar_report.html"));
    ASSERT_EQ(plots.size(), 6u) << "three plots for each of two sessions";
    // The bars alone fill far more than the axes' and labels' pixels.
    expect_drawn(chromium, plots, 2000);
}

// A study in noise: the page with its percent-correct plots, each with its
// points and curve drawn.
TEST(ReportInBrowser, ThePlotsOfPercentCorrectBySnrShowDrawnPixels)
{
    const fs::path chromium = find_chromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    ScratchDir scratch;
    ScratchDir::write("selkar_trials.csv", tovrin::testing::in_noise());
    std::ostringstream out, err;
    ASSERT_EQ(tovrin::report::run_report({}, out, err), 0) << err.str();
    std::vector<std::string> plots;
    for (const std::string& plot : plots_of(ScratchDir::read("selkar_report.html")))
        if (plot.find("alt=\"Percent correct against SNR") != std::string::npos)
            plots.push_back(plot);
    ASSERT_EQ(plots.size(), 3u) << "one for each subject's condition";
    // The axes, labels and chance line alone draw about 1900 dark pixels; the
    // points, the curve and the SRT's lines some 1800 more.
    expect_drawn(chromium, plots, 2800);
}

// A study with adaptive tracks: each track's plot, its points, marks and
// estimate line drawn.
TEST(ReportInBrowser, ThePlotsOfEachTrackShowDrawnPixels)
{
    const fs::path chromium = find_chromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    ScratchDir scratch;
    ScratchDir::write("selkar_trials.csv", tovrin::testing::track_file());
    std::ostringstream out, err;
    ASSERT_EQ(tovrin::report::run_report({}, out, err), 0) << err.str();
    std::vector<std::string> plots;
    for (const std::string& plot : plots_of(ScratchDir::read("selkar_report.html")))
        if (plot.find("alt=\"The track's SNR") != std::string::npos)
            plots.push_back(plot);
    ASSERT_EQ(plots.size(), 3u) << "one for each subject's track";
    // Without the track's path and its estimate line a plot draws 2040 to
    // 2260 dark pixels; with them, 3200 to 3450.
    expect_drawn(chromium, plots, 2700);
}

}  // namespace
