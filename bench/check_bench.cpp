// Speed of tovrin --check on a large task folder: 1,000 items, each with its
// own sound (1 s, 22050 Hz, mono, 16-bit) and four pictures of its own
// (photo-like JPEGs of the buttons' shape), and the placeholder. The folder
// is made once, at start-up, in a temporary folder; the argument is the
// pictures' width. And its peak memory on a few huge progressive JPEGs.
#include "check/check.hpp"
#include "photo_like.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"
#include "test_pictures.hpp"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QString>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int items = 1000;
constexpr int distinct_pictures = 8;   // copied under 4,000 names: each is decoded anew

void write_sound(const fs::path& path)
{
    std::vector<std::int16_t> samples(22050);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(12000 * std::sin(static_cast<double>(i) * 0.1254));
    tovrin::testing::write_wav(path, 22050, 1, samples);
}

// prefix, n, suffix; built by appending, since GCC 12 warns falsely
// (-Wrestrict) about "literal" + std::to_string(n) at -O2.
std::string numbered(const char* prefix, int n, const char* suffix)
{
    std::string name = prefix;
    name += std::to_string(n);
    name += suffix;
    return name;
}

// A task folder of 1,000 items with pictures `width` pixels wide.
fs::path make_task(int width)
{
    const fs::path dir = tovrin::testing::fresh_directory("tovrin-check-bench-");
    fs::create_directories(dir / "pic");
    fs::create_directories(dir / "picwav");
    const int height = static_cast<int>(width / 1.58);
    for (int k = 0; k < distinct_pictures; ++k) {
        const QString name = QString::fromStdString((dir / numbered("photo", k, ".jpg")).string());
        if (!tovrin::bench::photo_like(width, height, false, 7 + static_cast<unsigned>(k), 30 * k).save(name, "JPEG"))
            throw std::runtime_error("cannot write " + name.toStdString());
    }
    tovrin::bench::photo_like(width, height, false).save(QString::fromStdString((dir / "pic/qq.png").string()), "PNG");
    write_sound(dir / "sound.wav");

    std::ostringstream list;
    list << "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n";
    for (int i = 1; i <= items; ++i) {
        const std::string sound = numbered("s", i, ".wav");
        fs::copy_file(dir / "sound.wav", dir / "picwav" / sound);
        list << i << ',' << sound;
        for (int c = 1; c <= 4; ++c) {
            const std::string picture = numbered("p", i, "_") + numbered("", c, ".jpg");
            fs::copy_file(dir / numbered("photo", (i + c) % distinct_pictures, ".jpg"), dir / "pic" / picture);
            list << ',' << picture;
        }
        list << ',' << (i % 4 + 1) << '\n';
    }
    tovrin::testing::ScratchDir::write(dir / "tovrin.csv", list.str());
    return dir;
}

// The folders made, removed again when the benchmark ends.
struct Tasks {
    std::map<int, fs::path> by_width;
    ~Tasks()
    {
        std::error_code ignored;
        for (const auto& [width, dir] : by_width)
            fs::remove_all(dir, ignored);
    }
};

void BM_check_1000_items(benchmark::State& state)
{
    static Tasks tasks;
    const int width = static_cast<int>(state.range(0));
    if (!tasks.by_width.contains(width))
        tasks.by_width[width] = make_task(width);
    tovrin::check::CheckOptions options;
    options.dir = tasks.by_width[width].string();
    options.screen = QSize(1920, 1080);
    std::string last;
    for (auto _ : state) {
        std::ostringstream out;
        benchmark::DoNotOptimize(tovrin::check::run_check(options, out));
        last = out.str();
    }
    // The check must have found the folder clean, or it measured something else.
    if (last.find("1000 items checked: 0 errors") == std::string::npos)
        state.SkipWithError(("unexpected findings:\n" + last).c_str());
}
// The process's peak resident memory in MB since reset_peak_memory(), from
// Linux's /proc; 0 where it cannot be read.
double peak_memory_mb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

void reset_peak_memory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak memory of the check on 16 progressive JPEGs of 6500 x 6500 pixels:
// decoding each holds the whole picture's coefficients (127 MB), however
// small it is decoded to, and on every core at once they took 1.9 GB.
// Target: under 1.2 GB on any number of cores; the check lets its decodings
// hold at most 1 GiB at once. Linux only (the peak comes from /proc).
void BM_check_huge_progressive_jpegs(benchmark::State& state)
{
    const fs::path dir = tovrin::testing::fresh_directory("tovrin-check-bench-huge-");
    fs::create_directories(dir / "pic");
    fs::create_directories(dir / "picwav");
    write_sound(dir / "picwav/sound.wav");
    tovrin::bench::photo_like(158, 100, false).save(QString::fromStdString((dir / "pic/qq.png").string()), "PNG");
    tovrin::testing::ScratchDir::write(
        dir / "pic/photo1.jpg",
        tovrin::testing::jpeg_file(tovrin::bench::photo_like(6500, 6500, false), tovrin::testing::JpegLayout::progressive));
    std::ostringstream list;
    list << "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n";
    for (int i = 1; i <= 4; ++i) {
        list << i << ",sound.wav";
        for (int c = 1; c <= 4; ++c) {
            const int n = (i - 1) * 4 + c;
            if (n > 1)
                fs::copy_file(dir / "pic/photo1.jpg", dir / "pic" / numbered("photo", n, ".jpg"));
            list << ',' << numbered("photo", n, ".jpg");
        }
        list << ",1\n";
    }
    tovrin::testing::ScratchDir::write(dir / "tovrin.csv", list.str());
    tovrin::check::CheckOptions options;
    options.dir = dir.string();
    options.screen = QSize(1920, 1080);
    std::string last;
    double peak = 0.0;
    for (auto _ : state) {
        reset_peak_memory();
        std::ostringstream out;
        benchmark::DoNotOptimize(tovrin::check::run_check(options, out));
        peak = peak_memory_mb();
        last = out.str();
    }
    state.counters["peak_MB"] = peak;
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(dir, ignored);
    // Each is a square in a wider button: a warning, no error.
    if (last.find("4 items checked: 0 errors") == std::string::npos)
        state.SkipWithError(("unexpected findings:\n" + last).c_str());
}
BENCHMARK(BM_check_huge_progressive_jpegs)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

BENCHMARK(BM_check_1000_items)->Arg(800)->Arg(1600)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
