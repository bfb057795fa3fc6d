// Words in noise as a listener's earphones get them: the built program in
// its own window under Xvfb (noise_under_xvfb.sh starts the X server),
// clicked with xdotool as a person clicks, playing on a four-channel
// PulseAudio null sink (left, right, a spare, the trigger) whose monitor
// parec records. What was mixed is read from that recording alone
// (heard_mix.hpp) and held to the item list and the settings; the data
// file's cells are held to it too.
//
// The analysis is first proven on a mix made here and played through the
// same sink, with a lead, lag, SNR, ear and trigger put in on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "heard_mix.hpp"
#include "support/realtime/child_process.hpp"
#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"
#include "support/trial_rows.hpp"
#include "support/wav_file.hpp"

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int rate = 44100;
constexpr int channels = 4;
constexpr const char* sink = "tovrin_noise43";
constexpr const char* channel_map = "front-left,front-right,rear-left,rear-right";

// Set by main from the command line.
fs::path the_program;
fs::path the_pictures;

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A PulseAudio server of the test's own with one null sink of four
// channels. Its channel map is the one ALSA gives a four-channel stream
// (PulseAudio's own default for four is front-left, centre, right, rear
// centre, which would remix the stream), so every channel reaches the
// monitor as played. Construct before any child starts: it points the
// environment here.
class QuadSink {
public:
    explicit QuadSink(const fs::path& folder) : folder_(folder)
    {
        for (const char* sub : {"home", "run", "state", "xdg-runtime"})
            fs::create_directories(folder_ / sub);
        fs::permissions(folder_ / "xdg-runtime", fs::perms::owner_all, fs::perm_options::replace);
        write_text(folder_ / "quad.pa",
                   "load-module module-null-sink sink_name=" + std::string(sink) + " format=s16le rate=" +
                       std::to_string(rate) + " channels=" + std::to_string(channels) + " channel_map=" +
                       channel_map + " norewinds=1\n" + "set-default-sink " + sink + "\n" +
                       "set-default-source " + sink + ".monitor\n" +
                       "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                       (folder_ / "run" / "native").string() + "\n");
        write_text(folder_ / "daemon.conf", "exit-idle-time = -1\n");
        write_text(folder_ / "client.conf", "autospawn = no\n");
        write_text(folder_ / "home" / ".asoundrc", "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
        const auto set = [](const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); };
        set("HOME", folder_ / "home");
        set("XDG_RUNTIME_DIR", folder_ / "xdg-runtime");
        set("PULSE_RUNTIME_PATH", folder_ / "run");
        set("PULSE_STATE_PATH", folder_ / "state");
        set("PULSE_CONFIG", folder_ / "daemon.conf");
        set("PULSE_CLIENTCONFIG", folder_ / "client.conf");
        ::setenv("PULSE_SERVER", ("unix:" + (folder_ / "run" / "native").string()).c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "ALSA_CONFIG_PATH", "PULSE_SINK", "PULSE_SOURCE",
                                 "PULSE_LATENCY_MSEC"})
            ::unsetenv(name);
        server_.emplace("pulseaudio",
                        std::vector<std::string>{"-n", "--file=" + (folder_ / "quad.pa").string(), "--daemonize=no",
                                                 "--system=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                                 "--disallow-exit=yes",
                                                 "--log-target=file:" + (folder_ / "pulseaudio.log").string()},
                        -1, -1);
        const auto deadline = Steady::now() + 20s;
        while (!realtime::accepts_connections(folder_ / "run" / "native")) {
            if (!server_->running() || Steady::now() > deadline)
                throw std::runtime_error("pulseaudio did not start:\n" +
                                         realtime::log_tail(folder_ / "pulseaudio.log"));
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    fs::path folder_;
    std::optional<realtime::ChildProcess> server_;
};

// parec on the sink's monitor, all four channels as played, into a file.
class QuadRecorder {
public:
    explicit QuadRecorder(const fs::path& file) : file_(file)
    {
        const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int log = ::open((file.string() + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || log < 0)
            throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
        parec_.emplace("parec",
                       std::vector<std::string>{"--device=" + std::string(sink) + ".monitor", "--raw",
                                                "--format=s16le", "--rate=" + std::to_string(rate),
                                                "--channels=" + std::to_string(channels),
                                                "--channel-map=" + std::string(channel_map), "--latency-msec=20"},
                       out, log);
        ::close(out);
        ::close(log);
        // Under way once a quarter second has come in.
        const auto deadline = Steady::now() + 20s;
        while (bytes() < rate / 4 * channels * 2) {
            if (Steady::now() > deadline)
                throw std::runtime_error("parec recorded nothing:\n" + realtime::log_tail(file.string() + ".log"));
            std::this_thread::sleep_for(20ms);
        }
    }

    // Stops once what was played by now is in.
    QuadRecording stop()
    {
        std::this_thread::sleep_for(500ms);
        parec_->stop();
        QuadRecording recording;
        recording.rate = rate;
        recording.channels = channels;
        const std::string raw = read_text(file_);
        const std::size_t frame_bytes = channels * sizeof(std::int16_t);
        recording.samples.resize(raw.size() / frame_bytes * channels);
        std::memcpy(recording.samples.data(), raw.data(), recording.samples.size() * sizeof(std::int16_t));
        return recording;
    }

private:
    std::uintmax_t bytes() const
    {
        std::error_code ignored;
        const auto size = fs::file_size(file_, ignored);
        return ignored ? 0 : size;
    }
    fs::path file_;
    std::optional<realtime::ChildProcess> parec_;
};

// The built program, started in `folder` with its standard input on a pipe
// (for what a lab types) and its output in files there.
class Program {
public:
    Program(const std::vector<std::string>& arguments, const fs::path& folder) : folder_(folder)
    {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        const std::string out = (folder / "stdout.txt").string();
        const std::string err = (folder / "stderr.txt").string();
        std::vector<std::string> words{the_program.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(in[0], STDIN_FILENO);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, STDOUT_FILENO);
            ::dup2(e, STDERR_FILENO);
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::execv(argv[0], argv.data());
            const std::string why = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno) + "\n";
            [[maybe_unused]] const auto written = ::write(STDERR_FILENO, why.data(), why.size());
            ::_exit(127);
        }
        ::close(in[0]);
        stdin_ = in[1];
    }
    ~Program()
    {
        close_input();
        if (pid_ > 0 && running()) {
            ::kill(pid_, SIGTERM);
            if (!wait_for_exit(10s)) {
                ::kill(pid_, SIGKILL);
                wait_for_exit(10s);
            }
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void type(const std::string& text)
    {
        if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("cannot type into the program: " + std::string(std::strerror(errno)));
    }
    void close_input()
    {
        if (stdin_ >= 0)
            ::close(stdin_);
        stdin_ = -1;
    }
    bool running()
    {
        if (status_)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = status;
        return !status_;
    }
    bool wait_for_exit(Steady::duration timeout)
    {
        const auto deadline = Steady::now() + timeout;
        while (running() && Steady::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return !running();
    }
    std::optional<int> exit_code() const
    {
        return status_ && WIFEXITED(*status_) ? std::optional<int>(WEXITSTATUS(*status_)) : std::nullopt;
    }
    std::string output() const { return read_text(folder_ / "stdout.txt"); }
    std::string errors() const { return read_text(folder_ / "stderr.txt"); }
    std::string both() const
    {
        const std::string status = !status_               ? "running"
                                   : exit_code()          ? "exited with " + std::to_string(*exit_code())
                                   : WIFSIGNALED(*status_) ? "killed by signal " + std::to_string(WTERMSIG(*status_))
                                                           : "ended";
        return "the program " + status + "\n--- stdout\n" + output() + "--- stderr\n" + errors();
    }

private:
    fs::path folder_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::optional<int> status_;
};

// What a shell command prints; empty where it fails.
std::string shell(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, got);
        if (::pclose(pipe) != 0)
            return {};
    }
    return text;
}

// Polls `done` every 50 ms until it holds or `timeout` has passed.
template <typename Done>
bool wait_until(Done done, Steady::duration timeout)
{
    const auto deadline = Steady::now() + timeout;
    while (!done()) {
        if (Steady::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The task window as xdotool finds it, and where its buttons are: the
// window's layout on a 1280 x 1024 screen, as the program puts it.
struct TaskWindow {
    int x = 0;
    int y = 0;          // of the client area under the menu bar
    int swidth = 0;
    int sheight = 0;

    static std::optional<TaskWindow> find(Program& program)
    {
        std::string id;
        if (!wait_until([&] {
                id = shell("timeout 10 xdotool search --sync --onlyvisible --name '^辨識作業$' 2>/dev/null | head -n 1");
                return !id.empty() || !program.running();
            },
                        120s) ||
            id.empty())
            return std::nullopt;
        TaskWindow window;
        // Placed once it says where: its geometry is final then.
        if (!wait_until([&] {
                const std::string out = program.output();
                if (out.find("Task window: ") == std::string::npos)
                    return false;
                const auto at = out.find("Screen height: ");
                if (at == std::string::npos)
                    return false;
                window.sheight = std::stoi(out.substr(at + 15));
                return true;
            },
                        60s))
            return std::nullopt;
        const std::string geometry = shell("xdotool getwindowgeometry --shell " + id);
        const auto value = [&](const char* name) {
            const auto at = geometry.find(std::string(name) + "=");
            return at == std::string::npos ? -1 : std::stoi(geometry.substr(at + std::strlen(name) + 1));
        };
        const int height = value("HEIGHT");
        window.swidth = value("WIDTH");
        window.x = value("X");
        window.y = value("Y") + height - window.sheight;
        return window;
    }

    void click(int cx, int cy) const
    {
        const std::string command = "xdotool mousemove --sync " + std::to_string(x + cx) + " " +
                                    std::to_string(y + cy) + " click 1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("xdotool failed: " + command);
    }
    void click_next() const { click(50 + swidth - 200 + 65, 20 + sheight - 170 + 50); }
    void click_choice(int k) const
    {
        const int button_w = swidth * 10 / 26 + 12;
        const int button_h = sheight * 10 / 23 + 12;
        const int grid_x = 50 + (swidth - 100 - 2 * button_w) / 2;
        click(grid_x + ((k - 1) % 2) * button_w + button_w / 2, 20 + ((k - 1) / 2) * button_h + button_h / 2);
    }
};

// The word: a 1 kHz tone of 0.5 s with 5 ms raised-cosine ramps, peak 0.1.
std::vector<std::int16_t> tone_word()
{
    const int frames = rate / 2;
    const int ramp = rate * 5 / 1000;
    std::vector<std::int16_t> word(static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        double envelope = 1;
        if (n < ramp)
            envelope = 0.5 * (1 - std::cos(M_PI * n / ramp));
        else if (n >= frames - ramp)
            envelope = 0.5 * (1 - std::cos(M_PI * (frames - 1 - n) / ramp));
        word[static_cast<std::size_t>(n)] =
            static_cast<std::int16_t>(std::lround(3276.8 * envelope * std::sin(2 * M_PI * 1000.0 * n / rate)));
    }
    return word;
}

// The masker: 3 s of white (Gaussian) noise of RMS 0.1, from a fixed seed,
// held within 4 SD so that no mix of the session nears full scale.
std::vector<std::int16_t> white_noise()
{
    std::mt19937_64 random(43);
    std::normal_distribution<double> normal(0.0, 3276.8);
    std::vector<std::int16_t> noise(static_cast<std::size_t>(3 * rate));
    for (auto& sample : noise)
        sample = static_cast<std::int16_t>(std::lround(std::clamp(normal(random), -4 * 3276.8, 4 * 3276.8)));
    return noise;
}

KnownSounds known_sounds()
{
    const auto word = tone_word();
    const auto noise = white_noise();
    KnownSounds known;
    known.word = full_scale(word);
    known.masker = full_scale(noise);
    known.ramp_ms = 20;
    known.trigger_channel = 4;
    return known;
}

double file_rms_db(const std::vector<double>& x)
{
    double sum = 0;
    for (const double v : x)
        sum += v * v;
    return 10 * std::log10(sum / static_cast<double>(x.size()));
}

void print(const HeardPresentation& p, const std::string& label)
{
    std::cout << label << ": word at frame " << p.word_first << " on the " << (p.word_ear == 0 ? "left" : "right")
              << " (" << p.ears[0].word_level_db << " / " << p.ears[1].word_level_db << " dB left / right, fit leaves "
              << p.fit_residual_db << " dB)";
    if (p.masked)
        std::cout << ", masker " << p.ears[p.word_ear].masker_level_db << " dB (its lead's own RMS "
                  << p.ears[p.word_ear].lead_rms_db << " dB) on " << (p.ears[0].masked ? "left " : "")
                  << (p.ears[1].masked ? "right" : "") << ", SNR " << p.snr_db << " dB, lead " << p.lead_ms
                  << " ms, lag " << p.lag_ms << " ms, ramps " << p.ramp_on_ms << " / " << p.ramp_off_ms
                  << " ms, from the file's frame " << p.masker_file_frame;
    else
        std::cout << ", no masker";
    std::cout << "; trigger ";
    if (p.trigger_first)
        std::cout << *p.trigger_first - p.word_first << " frames from the word, " << p.trigger_frames << " long";
    else
        std::cout << "none";
    std::cout << "; outside peak " << p.outside_peak * 32768 << " LSB, spare channel's peak " << p.spare_peak * 32768
              << " LSB\n";
}

void print_cells(const TrialRecord& row)
{
    std::cout << "  its row:";
    for (const char* column : {"snr_db", "speech_level_db", "masker_level_db", "level_unit", "masker", "masker_start_s",
                               "ear", "clipped_samples", "calibration"})
        std::cout << " " << column << "=" << (row.count(column) ? row.at(column) : "(no column)");
    std::cout << "\n";
}

// ----------------------------------------------------------------------
// The analysis on a mix of known figures.

struct PutIn {
    std::optional<double> snr_db;   // none: quiet
    bool left_only = false;         // word and masker on the left alone
    int lead_ms = 500;
    int lag_ms = 200;
    int trigger_shift = 0;          // frames after the word's first sample
};

struct MadeMix {
    std::vector<std::int16_t> samples;   // interleaved, four channels
    std::vector<std::int64_t> word_first;
    std::vector<std::int64_t> masker_file_frame;
};

// Gated noise with 20 ms raised-cosine ramps inside lead and lag, a word of
// its own level, a 5 ms full-scale trigger: what the program is to play,
// made here sample by sample.
MadeMix make_mix(const std::vector<PutIn>& items, const KnownSounds& known)
{
    const auto word_frames = static_cast<std::int64_t>(known.word.size());
    const auto n = static_cast<std::int64_t>(known.masker.size());
    const std::int64_t ramp = rate * 20 / 1000;
    const double word_db = file_rms_db(known.word);
    const double masker_db = file_rms_db(known.masker);
    std::int64_t total = rate / 2;
    for (const PutIn& item : items)
        total += (item.lead_ms + 500 + item.lag_ms) * rate / 1000 + rate * 6 / 10;
    std::vector<double> mix(static_cast<std::size_t>(total * channels), 0.0);
    MadeMix made;
    std::mt19937_64 random(7);
    std::int64_t cursor = rate / 2;
    for (const PutIn& item : items) {
        const std::int64_t lead = item.lead_ms * rate / 1000;
        const std::int64_t lag = item.lag_ms * rate / 1000;
        const std::int64_t word_first = cursor + (item.snr_db ? lead : 0);
        made.word_first.push_back(word_first);
        const auto put = [&](std::int64_t frame, int channel, double value) {
            mix[static_cast<std::size_t>(frame * channels + channel)] += value;
        };
        if (item.snr_db) {
            const std::int64_t start = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n));
            made.masker_file_frame.push_back(start);
            const double gain = std::pow(10.0, (word_db - *item.snr_db - masker_db) / 20);
            const std::int64_t length = lead + word_frames + lag;
            for (std::int64_t k = 0; k < length; ++k) {
                double envelope = 1;
                if (k < ramp)
                    envelope = 0.5 * (1 - std::cos(M_PI * static_cast<double>(k) / ramp));
                else if (k >= length - ramp)
                    envelope = 0.5 * (1 - std::cos(M_PI * static_cast<double>(length - 1 - k) / ramp));
                const double value = gain * envelope * known.masker[static_cast<std::size_t>((start + k) % n)];
                put(cursor + k, 0, value);
                if (!item.left_only)
                    put(cursor + k, 1, value);
            }
            cursor += length;
        } else {
            made.masker_file_frame.push_back(-1);
            cursor += word_frames;
        }
        for (std::int64_t k = 0; k < word_frames; ++k) {
            put(word_first + k, 0, known.word[static_cast<std::size_t>(k)]);
            if (!item.left_only)
                put(word_first + k, 1, known.word[static_cast<std::size_t>(k)]);
        }
        for (std::int64_t k = 0; k < rate * 5 / 1000; ++k)
            put(word_first + item.trigger_shift + k, 3, 1.0);
        cursor += rate * 6 / 10;
    }
    made.samples.resize(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i)
        made.samples[i] = static_cast<std::int16_t>(std::clamp(std::lround(mix[i] * 32768), -32768L, 32767L));
    return made;
}

// The figures put in, read back, as made and through the sink alike: the
// word and the trigger to the frame, levels to a hundredth of a dB, lead
// and lag to 0.05 ms.
void expect_read_back(const std::vector<HeardPresentation>& heard, const std::vector<PutIn>& items,
                      const MadeMix& made, std::int64_t shift, const KnownSounds& known)
{
    ASSERT_EQ(heard.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i + 1));
        const HeardPresentation& p = heard[i];
        const PutIn& item = items[i];
        print(p, "made item " + std::to_string(i + 1));
        EXPECT_EQ(p.word_first - shift, made.word_first[i]);
        ASSERT_TRUE(p.trigger_first.has_value());
        EXPECT_EQ(*p.trigger_first - p.word_first, item.trigger_shift);
        EXPECT_EQ(p.trigger_frames, rate * 5 / 1000);
        EXPECT_EQ(p.word_ear, 0);
        EXPECT_NEAR(p.ears[0].word_level_db, file_rms_db(known.word), 0.01);
        EXPECT_LT(p.fit_residual_db, -60);
        EXPECT_EQ(p.masked, item.snr_db.has_value());
        EXPECT_LT(p.spare_peak, 1.5 / 32768);
        if (item.left_only) {
            EXPECT_EQ(p.ears[1].word_level_db, -std::numeric_limits<double>::infinity());
        }
        if (!item.snr_db) {
            EXPECT_LT(p.outside_peak, 1.5 / 32768);
            continue;
        }
        EXPECT_NEAR(p.snr_db, *item.snr_db, 0.01);
        EXPECT_NEAR(p.lead_ms, item.lead_ms, 0.05);
        EXPECT_NEAR(p.lag_ms, item.lag_ms, 0.05);
        EXPECT_NEAR(p.ramp_on_ms, 20, 0.5);
        EXPECT_NEAR(p.ramp_off_ms, 20, 0.5);
        EXPECT_NEAR(static_cast<double>(p.masker_file_frame), static_cast<double>(made.masker_file_frame[i]),
                    2.0);
        EXPECT_EQ(p.ears[1].masked, !item.left_only);
        EXPECT_LT(p.outside_peak, 1.5 / 32768);
    }
}


TEST(NoiseAnalysis, ReadsBackTheFiguresOfAMixPlayedThroughTheSink)
{
    const KnownSounds known = known_sounds();
    // Leads and lags off the defaults, one ear alone, a trigger a frame
    // late: each must come back as put in.
    const std::vector<PutIn> items{{-6.0, false, 500, 200, 0},
                                   {0.0, true, 470, 230, 0},
                                   {6.0, false, 530, 180, 1},
                                   {std::nullopt, true, 500, 200, 0}};
    const MadeMix made = make_mix(items, known);
    {
        SCOPED_TRACE("the mix as made");
        const QuadRecording direct{rate, channels, made.samples};
        expect_read_back(hear(direct, known), items, made, 0, known);
    }
    SCOPED_TRACE("the mix played through the sink and recorded");
    ScratchDir dir;
    write_text(dir.path() / "made.raw",
               std::string(reinterpret_cast<const char*>(made.samples.data()), made.samples.size() * 2));
    QuadRecorder recorder(dir.path() / "made-recorded.raw");
    {
        realtime::ChildProcess player("pacat",
                                      {"--playback", "--device=" + std::string(sink), "--raw", "--format=s16le",
                                       "--rate=" + std::to_string(rate), "--channels=" + std::to_string(channels),
                                       "--channel-map=" + std::string(channel_map),
                                       (dir.path() / "made.raw").string()},
                                      -1, -1);
        ASSERT_TRUE(wait_until([&] { return !player.running(); }, 60s)) << "pacat did not finish";
    }
    const QuadRecording recording = recorder.stop();
    const auto heard = hear(recording, known);
    ASSERT_EQ(heard.size(), items.size());
    expect_read_back(heard, items, made, heard[0].word_first - made.word_first[0], known);
}

// ----------------------------------------------------------------------
// Sessions of the built program.

struct StudyItem {
    std::string snr_db;   // the item list's cell
    std::string ear;      // likewise; empty: both
};

// A task folder: the tone and the noise in picwav/, the example's
// pictures, the item list and tovrin.ini.
void write_task(const fs::path& task, const std::vector<StudyItem>& items, const std::string& ini)
{
    fs::create_directories(task / "picwav");
    fs::copy(the_pictures, task / "pic", fs::copy_options::recursive);
    const auto word = tone_word();
    const auto noise = white_noise();
    write_wav(task / "picwav" / "tone.wav", rate, 1, word);
    write_wav(task / "picwav" / "noise.wav", rate, 1, noise);
    std::string csv = "itemno,wavfile,choice1,choice2,choice3,choice4,ans,snr_db,ear\r\n";
    for (std::size_t i = 0; i < items.size(); ++i)
        csv += std::to_string(i + 1) + ",tone.wav,方形.png,圓形.png,星形.png,六邊形.png,2," + items[i].snr_db + "," +
               items[i].ear + "\r\n";
    write_text(task / "tovrin.csv", csv);
    write_text(task / "tovrin.ini", ini);
}

// Next, then a picture, for every item, as a subject clicks; returns the
// response rows in the order presented.
std::vector<TrialRecord> click_through(Program& program, const fs::path& task, std::size_t items)
{
    const auto window = TaskWindow::find(program);
    if (!window)
        throw std::runtime_error("the task window did not appear\n" + program.both());
    if (!wait_until([&] { return program.output().find("Sound output: ") != std::string::npos; }, 60s))
        throw std::runtime_error("the sound output did not open\n" + program.both());
    const auto responses = [&] {
        std::vector<TrialRecord> rows;
        for (auto& row : parse_trial_rows(read_text(task / "selkar_trials.csv")))
            if (row["event"] == "response" || row["event"] == "failed")
                rows.push_back(row);
        return rows;
    };
    for (std::size_t k = 1; k <= items; ++k) {
        window->click_next();
        // The pause, the masker's lead, the word and its lag take 2.2 s; a
        // subject answers once the pictures are up. A press before them
        // would wait for them, and count the same.
        std::this_thread::sleep_for(3s);
        window->click_choice(static_cast<int>(k % 4) + 1);
        if (!wait_until([&] { return responses().size() >= k; }, 60s))
            throw std::runtime_error("no row for presentation " + std::to_string(k) + "\n" + program.both());
    }
    auto rows = responses();
    std::sort(rows.begin(), rows.end(), [](const TrialRecord& a, const TrialRecord& b) {
        return std::stoi(a.at("presentation")) < std::stoi(b.at("presentation"));
    });
    return rows;
}

double number(const TrialRecord& row, const char* column)
{
    const std::string& cell = row.at(column);
    if (cell.empty())
        throw std::runtime_error(std::string("the row's ") + column + " is empty");
    return std::stod(cell);
}

// The masker file's frame `a` against the row's start in seconds, apart
// around the loop.
double loop_apart_ms(std::int64_t frame, double start_s, std::size_t masker_frames)
{
    const double loop_s = static_cast<double>(masker_frames) / rate;
    double apart = std::fmod(static_cast<double>(frame) / rate - start_s, loop_s);
    if (apart > loop_s / 2)
        apart -= loop_s;
    if (apart < -loop_s / 2)
        apart += loop_s;
    return 1000 * apart;
}

// Two processes that keep two cores busy while they live, as a lab's PC is
// with a virus scan beside the task; TOVRIN_E2E_QUIET=1 leaves them out.
class BusyLoops {
public:
    BusyLoops()
    {
        if (std::getenv("TOVRIN_E2E_QUIET") != nullptr)
            return;
        for (auto& loop : loops_)
            loop.emplace("sh", std::vector<std::string>{"-c", "while :; do :; done"}, -1, -1);
    }

private:
    std::optional<realtime::ChildProcess> loops_[2];
};

// The gated study of the issue: -6, 0 and +6 dB and quiet, one item on the
// left ear alone, the trigger on channel 4.
TEST(NoiseSession, GatedNoiseAtEachItemsSnrWithItsEarAndTrigger)
{
    ScratchDir dir;
    const fs::path task = dir.path() / "task";
    const std::vector<StudyItem> items{{"-6", ""}, {"0", "left"}, {"6", ""}, {"quiet", ""}};
    write_task(task, items,
               "; a 1 kHz tone in white noise\r\n"
               "masker = noise.wav\r\n"
               "masker_mode = gated\r\n"
               "masker_lead_ms = 500\r\n"
               "masker_lag_ms = 200\r\n"
               "masker_ramp_ms = 20\r\n"
               "trigger_channel = 4\r\n");
    const KnownSounds known = known_sounds();
    BusyLoops busy;
    QuadRecorder recorder(dir.path() / "session.raw");
    std::vector<TrialRecord> rows;
    {
        Program program({"--subject", "S43"}, task);
        rows = click_through(program, task, items.size());
        std::cout << program.output();
    }
    const QuadRecording recording = recorder.stop();
    const auto heard = hear(recording, known);
    ASSERT_EQ(rows.size(), items.size());
    ASSERT_EQ(heard.size(), items.size()) << "one sound a presentation";
    const double word_db = file_rms_db(known.word);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TrialRecord& row = rows[i];
        const HeardPresentation& p = heard[i];
        SCOPED_TRACE("presentation " + row.at("presentation") + ", item " + row.at("item"));
        print(p, "item " + row.at("item"));
        print_cells(row);
        ASSERT_EQ(row.at("event"), "response") << row.at("reason");
        const StudyItem& item = items.at(static_cast<std::size_t>(std::stoi(row.at("item")) - 1));
        const bool quiet = item.snr_db == "quiet";
        const bool left = item.ear == "left";

        // The word at its own level, whole, on its ears; nothing on the
        // spare channel.
        EXPECT_EQ(p.word_ear, 0);
        EXPECT_NEAR(p.ears[0].word_level_db, word_db, 0.05);
        EXPECT_LT(p.fit_residual_db, -50) << "the word is not the tone as its file holds it";
        EXPECT_LT(p.spare_peak, 2.0 / 32768);
        if (left) {
            // The right earphone carries neither the word nor its masker:
            // its word's span lies 60 dB and more under the left's noise.
            EXPECT_FALSE(p.ears[1].masked);
            EXPECT_LT(p.ears[1].word_level_db, p.ears[0].masker_level_db - 60);
        } else {
            EXPECT_NEAR(p.ears[1].word_level_db, p.ears[0].word_level_db, 0.05);
        }
        // The trigger's first frame is the word's, to the frame, 5 ms long.
        ASSERT_TRUE(p.trigger_first.has_value()) << "no trigger pulse on channel 4";
        EXPECT_EQ(*p.trigger_first, p.word_first);
        EXPECT_NEAR(static_cast<double>(p.trigger_frames), rate * 0.005, 1.0);

        if (quiet) {
            EXPECT_FALSE(p.masked) << "noise in the quiet item";
            EXPECT_LT(p.outside_peak, 2.0 / 32768) << "sound beside the word in the quiet item";
        } else {
            ASSERT_TRUE(p.masked) << "no masker";
            EXPECT_NEAR(p.snr_db, std::stod(item.snr_db), 0.2);
            EXPECT_NEAR(p.lead_ms, 500, 1.0);
            EXPECT_NEAR(p.lag_ms, 200, 1.0);
            EXPECT_NEAR(p.ramp_on_ms, 20, 1.0);
            EXPECT_NEAR(p.ramp_off_ms, 20, 1.0);
            EXPECT_EQ(p.ears[1].masked, !left) << "the masker's ears are the word's";
            EXPECT_LT(p.outside_peak, 2.0 / 32768) << "noise beyond the masker's lead and lag";
        }

        // The row says what was heard.
        if (quiet) {
            EXPECT_EQ(row.at("snr_db"), "");
            EXPECT_EQ(row.at("masker"), "");
            EXPECT_EQ(row.at("masker_start_s"), "");
        } else {
            EXPECT_NEAR(number(row, "snr_db"), std::stod(item.snr_db), 1e-9);
            EXPECT_EQ(row.at("masker"), "noise.wav");
            EXPECT_NEAR(loop_apart_ms(p.masker_file_frame, number(row, "masker_start_s"), known.masker.size()), 0, 1.0)
                << "masker_start_s is not where the recording's noise began in its file";
        }
        // Its levels, to the hundredth it is written to, are the ones heard.
        EXPECT_NEAR(number(row, "speech_level_db"), p.ears[0].word_level_db, 0.01);
        if (quiet) {
            EXPECT_EQ(row.at("masker_level_db"), "");
        } else {
            EXPECT_NEAR(number(row, "masker_level_db"), p.ears[0].masker_level_db, 0.01);
        }
        EXPECT_EQ(row.at("level_unit"), "dBFS");
        EXPECT_EQ(row.at("ear"), left ? "left" : "both");
        EXPECT_EQ(row.at("clipped_samples"), "0");
        EXPECT_EQ(row.at("calibration"), "");
    }
}

// The RMS of each ear over the middle second of the recording's sound, dB
// re full scale: a steady signal's level, its fades left out.
std::array<double, 2> middle_second_db(const QuadRecording& recording)
{
    std::int64_t first = -1;
    std::int64_t last = -1;
    for (std::int64_t t = 0; t < recording.frames(); ++t)
        if (std::abs(recording.samples[static_cast<std::size_t>(t * channels)]) > 4 ||
            std::abs(recording.samples[static_cast<std::size_t>(t * channels + 1)]) > 4) {
            first = first < 0 ? t : first;
            last = t;
        }
    if (first < 0 || last - first < 3 * rate)
        throw std::runtime_error("the calibration signal played less than 3 s");
    const std::int64_t from = (first + last) / 2 - rate / 2;
    std::array<double, 2> levels{};
    for (int ear = 0; ear < 2; ++ear) {
        double sum = 0;
        for (std::int64_t t = from; t < from + rate; ++t) {
            const double v = recording.samples[static_cast<std::size_t>(t * channels + ear)] / 32768.0;
            sum += v * v;
        }
        levels[static_cast<std::size_t>(ear)] = 10 * std::log10(sum / rate);
    }
    return levels;
}

// tovrin --calibrate as a lab runs it, the reading typed in; then a study
// at 70 dB SPL, which the recording must hold at 70 dB SPL through that
// calibration: the word's RMS and, at 0 dB SNR, the masker's.
TEST(NoiseSession, CalibratedLevelsPlayAtTheirDbSpl)
{
    ScratchDir dir;
    const fs::path task = dir.path() / "task";
    const std::vector<StudyItem> items{{"quiet", ""}, {"0", "left"}};
    write_task(task, items,
               "masker = noise.wav\r\n"
               "speech_level_db = 70\r\n"
               "trigger_channel = 4\r\n");
    constexpr double signal_db = -20;
    constexpr double reading_db_spl = 90;
    constexpr double full_scale_db_spl = reading_db_spl - signal_db;
    BusyLoops busy;
    {
        SCOPED_TRACE("tovrin --calibrate");
        QuadRecorder recorder(dir.path() / "calibration.raw");
        Program calibrate({"--calibrate", "--tone", "--level-db", "-20", "--transducer", "HDA 300 #1", "--by", "e2e"},
                          task);
        ASSERT_TRUE(wait_until([&] { return calibrate.output().find("Calibration: ") != std::string::npos ||
                                            !calibrate.running(); },
                               60s))
            << calibrate.both();
        ASSERT_TRUE(calibrate.running()) << calibrate.both();
        // The meter settles; the lab presses Enter, then types the reading.
        std::this_thread::sleep_for(4s);
        calibrate.type("\n");
        ASSERT_TRUE(wait_until([&] { return calibrate.output().find("in dB SPL: ") != std::string::npos ||
                                            !calibrate.running(); },
                               60s))
            << calibrate.both();
        calibrate.type("90\n");
        ASSERT_TRUE(calibrate.wait_for_exit(60s)) << calibrate.both();
        ASSERT_EQ(calibrate.exit_code(), 0) << calibrate.both();
        std::cout << calibrate.output();
        const auto levels = middle_second_db(recorder.stop());
        std::cout << "the calibration tone: " << levels[0] << " / " << levels[1] << " dB re full scale, left / right\n";
        // What the lab's meter read is that signal: its level as stated.
        EXPECT_NEAR(levels[0], signal_db, 0.1);
        EXPECT_NEAR(levels[1], signal_db, 0.1);
        ASSERT_TRUE(fs::exists(task / "tovrin-calibration.ini"));
    }

    const KnownSounds known = known_sounds();
    QuadRecorder recorder(dir.path() / "session.raw");
    std::vector<TrialRecord> rows;
    {
        Program program({"--subject", "S70"}, task);
        rows = click_through(program, task, items.size());
        std::cout << program.output();
    }
    const auto heard = hear(recorder.stop(), known);
    ASSERT_EQ(rows.size(), items.size());
    ASSERT_EQ(heard.size(), items.size()) << "one sound a presentation";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TrialRecord& row = rows[i];
        const HeardPresentation& p = heard[i];
        SCOPED_TRACE("presentation " + row.at("presentation") + ", item " + row.at("item"));
        print(p, "item " + row.at("item"));
        print_cells(row);
        ASSERT_EQ(row.at("event"), "response") << row.at("reason");
        const StudyItem& item = items.at(static_cast<std::size_t>(std::stoi(row.at("item")) - 1));
        const bool left = item.ear == "left";
        std::cout << "the word at " << p.ears[0].word_level_db + full_scale_db_spl << " dB SPL on the left";
        if (p.masked)
            std::cout << ", the masker at " << p.ears[0].masker_level_db + full_scale_db_spl << " dB SPL";
        std::cout << "\n";
        EXPECT_NEAR(p.ears[0].word_level_db + full_scale_db_spl, 70, 0.1);
        if (!left) {
            EXPECT_NEAR(p.ears[1].word_level_db + full_scale_db_spl, 70, 0.1);
        }
        EXPECT_EQ(p.masked, item.snr_db != "quiet");
        if (p.masked) {
            EXPECT_NEAR(p.ears[0].masker_level_db + full_scale_db_spl, 70, 0.1);
            EXPECT_NEAR(p.snr_db, 0, 0.2);
        }
        ASSERT_TRUE(p.trigger_first.has_value());
        EXPECT_EQ(*p.trigger_first, p.word_first);
        EXPECT_EQ(row.at("level_unit"), "dB SPL");
        EXPECT_NEAR(number(row, "speech_level_db"), 70, 0.005);
        if (p.masked) {
            EXPECT_NEAR(number(row, "masker_level_db"), 70, 0.005);
        }
        EXPECT_NE(row.at("calibration").find("HDA 300 #1"), std::string::npos) << row.at("calibration");
        EXPECT_EQ(row.at("clipped_samples"), "0");
    }
}

}  // namespace
}  // namespace tovrin::testing

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " [gtest options] TOVRIN PICTURE_DIR\n";
        return 2;
    }
    tovrin::testing::the_program = std::filesystem::absolute(argv[1]);
    tovrin::testing::the_pictures = std::filesystem::absolute(argv[2]);
    const auto folder = tovrin::testing::fresh_directory("tovrin-noise-pulse-");
    int result = 1;
    {
        tovrin::testing::QuadSink pulse(folder);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
