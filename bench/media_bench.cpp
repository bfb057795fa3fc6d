// Speed of the stimulus media: scaling a camera photo and a picture with
// alpha to a choice button's size, and reading a sound whole into memory.
// The photo goes both ways in the same run: decoded whole and scaled with
// stb_image_resize, as it was, and shrunk on load, as picresize does now.
// The inputs are made at start-up in a temporary folder.
#include "full_decode.hpp"
#include "media/picture.hpp"
#include "media/sound.hpp"
#include "media/soundconvert.hpp"
#include "media/resample.hpp"
#include "photo_like.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"

#include <benchmark/benchmark.h>

#include <QImage>

#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <future>
#include <random>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Choice pictures on a 1920 x 1080 screen and on a 1280 x 1024 one.
const QSize wide_button(734, 465);
const QSize button_picture(488, 440);
std::string folder;   // with a trailing slash, as picdir has

void write_wav(const std::string& path, int seconds)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds) * 44100 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(12000 * std::sin(static_cast<double>(i / 2) * 0.0627));
    tovrin::testing::write_wav(path, 44100, 2, samples);
}

// `from` with an EXIF block after its start marker whose orientation (6)
// turns it a quarter clockwise, as a phone held upright stores a photo.
void write_turned_copy(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // "Exif\0\0", a big-endian TIFF header, one directory entry: Orientation, SHORT, 1, 6.
    const std::string exif("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
    const std::string app1 = std::string("\xFF\xE1\0", 3) + static_cast<char>(exif.size() + 2) + exif;
    std::ofstream out(to, std::ios::binary);
    out << jpeg.substr(0, 2) << app1 << jpeg.substr(2);
    if (!out)
        throw std::runtime_error("cannot write " + to);
}

void make_inputs()
{
    const auto path = tovrin::testing::fresh_directory("tovrin-bench-");
    folder = path.string() + "/";
    if (!tovrin::bench::photo_like(4000, 3000, false).save(QString::fromStdString(folder + "photo.jpg"), "JPEG") ||
        !tovrin::bench::photo_like(1000, 1000, true).save(QString::fromStdString(folder + "alpha.png"), "PNG"))
        throw std::runtime_error("cannot write the pictures in " + folder);
    // Four photos that differ, as the four choices of an item do.
    for (unsigned i = 1; i <= 4; ++i)
        if (!tovrin::bench::photo_like(4000, 3000, false, i, static_cast<int>(40 * i))
                 .save(QString::fromStdString(folder + "photo" + std::to_string(i) + ".jpg"), "JPEG"))
            throw std::runtime_error("cannot write the pictures in " + folder);
    write_wav(folder + "three-seconds.wav", 3);
    write_turned_copy(folder + "photo.jpg", folder + "turned.jpg");
}

QSize size_of(const benchmark::State& state)
{
    return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

// The path before shrink-on-load: Qt decodes all 12 megapixels, stb scales.
void BM_jpeg_4000x3000_full_decode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tovrin::bench::full_decode_resize(folder + "photo.jpg", size_of(state)));
}
BENCHMARK(BM_jpeg_4000x3000_full_decode)
    ->Args({wide_button.width(), wide_button.height()})
    ->Args({button_picture.width(), button_picture.height()})
    ->Unit(benchmark::kMillisecond);

void BM_jpeg_4000x3000_picresize(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tovrin::media::picresize(folder, "photo.jpg", size_of(state)));
}
BENCHMARK(BM_jpeg_4000x3000_picresize)
    ->Args({wide_button.width(), wide_button.height()})
    ->Args({button_picture.width(), button_picture.height()})
    ->Unit(benchmark::kMillisecond);

// A phone's portrait photo, its shape kept: fitted, scaled, then turned upright.
void BM_jpeg_4000x3000_turned_keep_shape(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tovrin::media::picresize(folder, "turned.jpg", size_of(state), tovrin::media::PictureFit::keep_shape));
}
BENCHMARK(BM_jpeg_4000x3000_turned_keep_shape)
    ->Args({wide_button.width(), wide_button.height()})
    ->Args({button_picture.width(), button_picture.height()})
    ->Unit(benchmark::kMillisecond);

// CPU time of the calling thread, in ms: on a busy machine the wall time of
// the workers says more about the other load than about them.
double thread_cpu_ms()
{
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
#else
    return 0.0;
#endif
}

// As the task window does while the sound plays: one worker per picture.
// `worker_cpu_ms` is the CPU time of one picture's worker, on average.
template <typename Scale>
void four_in_parallel(benchmark::State& state, Scale scale)
{
    double cpu_ms = 0;
    for (auto _ : state) {
        std::array<std::future<double>, 4> workers;
        for (std::size_t i = 0; i < workers.size(); ++i)
            workers[i] = std::async(std::launch::async, [&scale, i] {
                const double start = thread_cpu_ms();
                benchmark::DoNotOptimize(scale("photo" + std::to_string(i + 1) + ".jpg"));
                return thread_cpu_ms() - start;
            });
        for (auto& worker : workers)
            cpu_ms += worker.get();
    }
    state.counters["worker_cpu_ms"] =
        benchmark::Counter(cpu_ms / 4, benchmark::Counter::kAvgIterations);
}

void BM_four_jpegs_4000x3000_in_parallel_full_decode(benchmark::State& state)
{
    four_in_parallel(state, [](const std::string& name) {
        return tovrin::bench::full_decode_resize(folder + name, wide_button);
    });
}
BENCHMARK(BM_four_jpegs_4000x3000_in_parallel_full_decode)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_four_jpegs_4000x3000_in_parallel_picresize(benchmark::State& state)
{
    four_in_parallel(state, [](const std::string& name) {
        return tovrin::media::picresize(folder, name, wide_button);
    });
}
BENCHMARK(BM_four_jpegs_4000x3000_in_parallel_picresize)->UseRealTime()->Unit(benchmark::kMillisecond);

// The resampling step alone, on what shrink-on-load leaves of the photo for
// the wide button (3/8 of it): stb_image_resize in floating point against
// picresize's own fixed-point filter.
QImage shrunk_photo()
{
    return tovrin::bench::photo_like(1500, 1125, false).convertToFormat(QImage::Format_RGB888);
}

void BM_resample_1500x1125_to_734x465_stb(benchmark::State& state)
{
    const QImage source = shrunk_photo();
    QImage target(wide_button, QImage::Format_RGB888);
    for (auto _ : state)
        benchmark::DoNotOptimize(stbir_resize(
            source.constBits(), source.width(), source.height(), static_cast<int>(source.bytesPerLine()),
            target.bits(), target.width(), target.height(), static_cast<int>(target.bytesPerLine()),
            STBIR_TYPE_UINT8, 3, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
            STBIR_FILTER_CATMULLROM, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr));
}
BENCHMARK(BM_resample_1500x1125_to_734x465_stb)->Unit(benchmark::kMillisecond);

void BM_resample_1500x1125_to_734x465_own(benchmark::State& state)
{
    const QImage source = shrunk_photo();
    for (auto _ : state)
        benchmark::DoNotOptimize(tovrin::media::resample_cubic(source, wide_button));
}
BENCHMARK(BM_resample_1500x1125_to_734x465_own)->Unit(benchmark::kMillisecond);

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

// A 3 s sound fitted in the pause to a 48 kHz stereo stream: its rate
// converted by libsoxr at its very high quality, a mono one put on both
// channels. Target: far inside the 1 s pause, on one core.
tovrin::media::Sound sine_sound(int rate, int channels, tovrin::media::SampleFormat format)
{
    tovrin::media::Sound sound;
    sound.path = "sine";
    sound.rate = rate;
    sound.channels = channels;
    sound.format = format;
    sound.frames = 3 * static_cast<std::int64_t>(rate);
    const auto count = static_cast<std::size_t>(sound.frames * channels);
    for (std::size_t i = 0; i < count; ++i) {
        const double value = 0.4 * std::sin(2 * 3.14159265358979 * 440.0 * static_cast<double>(i / static_cast<std::size_t>(channels)) / rate);
        if (format == tovrin::media::SampleFormat::int16)
            sound.int16_samples.push_back(static_cast<std::int16_t>(std::lround(value * 32767)));
        else
            sound.float32_samples.push_back(static_cast<float>(value));
    }
    return sound;
}

void BM_fit_3s_to_48000_stereo(benchmark::State& state, int rate, int channels, tovrin::media::SampleFormat format)
{
    const tovrin::media::Sound sound = sine_sound(rate, channels, format);
    const tovrin::media::StreamFormat stream{2, 48000, format};
    for (auto _ : state)
        benchmark::DoNotOptimize(tovrin::media::fitted_to(sound, stream));
}
BENCHMARK_CAPTURE(BM_fit_3s_to_48000_stereo, 16000_mono_int16, 16000, 1, tovrin::media::SampleFormat::int16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_fit_3s_to_48000_stereo, 44100_stereo_int16, 44100, 2, tovrin::media::SampleFormat::int16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_fit_3s_to_48000_stereo, 44100_stereo_float32, 44100, 2, tovrin::media::SampleFormat::float32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_fit_3s_to_48000_stereo, 48000_mono_int16_no_conversion, 48000, 1,
                  tovrin::media::SampleFormat::int16)
    ->Unit(benchmark::kMillisecond);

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
