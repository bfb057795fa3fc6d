// Speed of the stimulus media: scaling a large photo and a picture with alpha
// to a choice button's size, and reading a sound whole into memory. The
// inputs are made at start-up in a temporary folder.
#include "media/picture.hpp"
#include "media/playback.hpp"
#include "photo_like.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const QSize button_picture(488, 440);
std::string folder;   // with a trailing slash, as picdir has

void write_wav(const std::string& path, int seconds)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds) * 44100 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(12000 * std::sin(static_cast<double>(i / 2) * 0.0627));
    tovrin::testing::write_wav(path, 44100, 2, samples);
}

void make_inputs()
{
    const auto path = tovrin::testing::fresh_directory("tovrin-bench-");
    folder = path.string() + "/";
    if (!tovrin::bench::photo_like(4000, 3000, false).save(QString::fromStdString(folder + "photo.jpg"), "JPEG") ||
        !tovrin::bench::photo_like(1000, 1000, true).save(QString::fromStdString(folder + "alpha.png"), "PNG"))
        throw std::runtime_error("cannot write the pictures in " + folder);
    write_wav(folder + "three-seconds.wav", 3);
}

void BM_picresize_jpeg_4000x3000(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tovrin::media::picresize(folder, "photo.jpg", button_picture));
}
BENCHMARK(BM_picresize_jpeg_4000x3000)->Unit(benchmark::kMillisecond);

void BM_picresize_png_alpha_1000x1000(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tovrin::media::picresize(folder, "alpha.png", button_picture));
}
BENCHMARK(BM_picresize_png_alpha_1000x1000)->Unit(benchmark::kMillisecond);

void BM_read_sound_3s_44100_stereo(benchmark::State& state, const char* dtypeq)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tovrin::media::read_sound(folder.substr(0, folder.size() - 1),
                                                           "three-seconds.wav", dtypeq));
}
BENCHMARK_CAPTURE(BM_read_sound_3s_44100_stereo, int16, "int16")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_read_sound_3s_44100_stereo, float32, "float32")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    make_inputs();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
