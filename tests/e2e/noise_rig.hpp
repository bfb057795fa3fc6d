#pragma once

// The rig of the sessions in noise: a PulseAudio server of the test's own
// with a four-channel null sink, parec on its monitor, the built program in
// its task folder, its window as xdotool finds and clicks it, the tone word
// and white-noise masker the sessions play, and busy loops beside them.
#include <algorithm>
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
#include "support/trial_rows.hpp"
#include "support/wav_file.hpp"

namespace tovrin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

inline constexpr int rate = 44100;
inline constexpr int channels = 4;
inline constexpr const char* sink = "tovrin_noise43";
inline constexpr const char* channel_map = "front-left,front-right,rear-left,rear-right";

// Set by main from the command line.
inline fs::path the_program;
inline fs::path the_pictures;

inline std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text(const fs::path& path, const std::string& text)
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
inline std::string shell(const std::string& command)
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
    // How long a click holds the button down: 0, xdotool's own click; a
    // person lets go some 60 ms after the press.
    int hold_ms = 0;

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
        const std::string press = hold_ms > 0 ? " mousedown 1 sleep " + std::to_string(hold_ms / 1000.0) + " mouseup 1"
                                              : std::string(" click 1");
        const std::string command =
            "xdotool mousemove --sync " + std::to_string(x + cx) + " " + std::to_string(y + cy) + press;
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
inline std::vector<std::int16_t> tone_word()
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
inline std::vector<std::int16_t> white_noise()
{
    std::mt19937_64 random(43);
    std::normal_distribution<double> normal(0.0, 3276.8);
    std::vector<std::int16_t> noise(static_cast<std::size_t>(3 * rate));
    for (auto& sample : noise)
        sample = static_cast<std::int16_t>(std::lround(std::clamp(normal(random), -4 * 3276.8, 4 * 3276.8)));
    return noise;
}

inline KnownSounds known_sounds()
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

inline double file_rms_db(const std::vector<double>& x)
{
    double sum = 0;
    for (const double v : x)
        sum += v * v;
    return 10 * std::log10(sum / static_cast<double>(x.size()));
}

inline void print(const HeardPresentation& p, const std::string& label)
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

inline void print_cells(const TrialRecord& row)
{
    std::cout << "  its row:";
    for (const char* column : {"snr_db", "speech_level_db", "masker_level_db", "level_unit", "masker", "masker_start_s",
                               "ear", "clipped_samples", "calibration"})
        std::cout << " " << column << "=" << (row.count(column) ? row.at(column) : "(no column)");
    std::cout << "\n";
}

struct StudyItem {
    std::string snr_db;   // the item list's cell
    std::string ear;      // likewise; empty: both
};

// A task folder: the tone and the noise in picwav/, the example's
// pictures, the item list and tovrin.ini.
inline void write_task(const fs::path& task, const std::vector<StudyItem>& items, const std::string& ini)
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

inline double number(const TrialRecord& row, const char* column)
{
    const std::string& cell = row.at(column);
    if (cell.empty())
        throw std::runtime_error(std::string("the row's ") + column + " is empty");
    return std::stod(cell);
}

// The masker file's frame `a` against the row's start in seconds, apart
// around the loop.
inline double loop_apart_ms(std::int64_t frame, double start_s, std::size_t masker_frames)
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

}  // namespace tovrin::testing
