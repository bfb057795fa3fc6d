#include "support/sound_capture.hpp"
#include "support/recorded_samples.hpp"
#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"


#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace tovrin::testing {

namespace {

// %f puts the format the PCM was opened with into the name: the plugin's WAV
// header says "integer PCM" even for float samples, so the header cannot.
// %r and %c too, so that the streams of a session, open side by side in
// their own formats, each write a file of their own.
constexpr const char* recording_prefix = "recording-";
constexpr const char* recording_suffix = ".wav";

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The file plugin records what passes through it; its slave, a PulseAudio
// null sink, takes the samples at the pace of the clock as a sound card
// would. (ALSA's own null device takes them as fast as they come, so a
// stream that plays silence until its sound is due would fill the disk.)
// The slave names the server, which the environment does not: ALSA's
// PulseAudio hook would otherwise make the server the default device.
std::string recording_pcm(const std::string& name, const std::filesystem::path& directory,
                          const std::filesystem::path& socket)
{
    return "pcm." + name + " {\n"
           "    type file\n"
           "    slave.pcm { type pulse server \"unix:" + socket.string() + "\" }\n"
           "    file \"" + (directory / (std::string(recording_prefix) + "%f-%r-%c" + recording_suffix)).string() + "\"\n"
           "    format \"wav\"\n"
           "}\n";
}

void write_asoundrc(const std::filesystem::path& home, const std::filesystem::path& directory,
                    const std::filesystem::path& named_directory, const std::filesystem::path& socket)
{
    write_file(home / ".asoundrc", recording_pcm("!default", directory, socket) +
                                       recording_pcm(SoundCapture::named_pcm, named_directory, socket));
}

// Without rewinds the sink keeps taking samples at the clock's pace after a
// client ran dry; with them it crawled for seconds after such a break-up.
void write_server_configuration(const std::filesystem::path& folder, const std::filesystem::path& socket)
{
    write_file(folder / "capture.pa", "load-module module-null-sink sink_name=capture norewinds=1\n"
                                      "set-default-sink capture\n"
                                      "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                                          socket.string() + "\n");
    write_file(folder / "daemon.conf", "exit-idle-time = -1\nrealtime-scheduling = yes\nhigh-priority = yes\n");
    write_file(folder / "client.conf", "autospawn = no\n");
}

// Only the server's own environment says where its files are.
void start_server(std::optional<realtime::ChildProcess>& server, const std::filesystem::path& folder)
{
    for (const char* sub : {"run", "state"})
        std::filesystem::create_directories(folder / sub);
    server.emplace(
        "env",
        std::vector<std::string>
        {"PULSE_RUNTIME_PATH=" + (folder / "run").string(), "PULSE_STATE_PATH=" + (folder / "state").string(),
         "PULSE_CONFIG=" + (folder / "daemon.conf").string(), "HOME=" + folder.string(), "pulseaudio", "-n",
         "--file=" + (folder / "capture.pa").string(), "--daemonize=no", "--system=no", "--exit-idle-time=-1",
         "--use-pid-file=no", "--disallow-exit=yes", "--log-target=file:" + (folder / "pulseaudio.log").string()},
        -1, -1);
}

void wait_until_serving(realtime::ChildProcess& server, const std::filesystem::path& socket,
                        const std::filesystem::path& log)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!realtime::accepts_connections(socket)) {
        if (!server.running() || std::chrono::steady_clock::now() > deadline) {
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            throw std::runtime_error("the capture's pulseaudio did not open " + socket.string() + ":\n" + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Whether a descriptor of this process names the file: a stream writes it.
bool held_open(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error)
        return false;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(fd.path(), unreadable) == target)
            return true;
    }
    return false;
}

bool is_recording(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    return name.starts_with(recording_prefix) && name.ends_with(recording_suffix);
}

// ALSA's name of the format, which holds no '-', before the rate and channels.
std::string format_of(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    const std::size_t start = std::strlen(recording_prefix);
    return name.substr(start, name.find('-', start) - start);
}

// The canonical 44-byte header that the plugin writes before the samples.
// Its sizes are filled in only when the stream closes, and a stream may run
// for a whole session: the samples are whatever follows the header.
constexpr std::uintmax_t wav_header_bytes = 44;

struct WavShape {
    int channels = 0;
    int rate = 0;
    int sample_bytes = 0;
};

std::optional<WavShape> read_shape(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, wav_header_bytes> header{};
    if (!in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size())))
        return std::nullopt;
    const auto word = [&](std::size_t at) { return header[at] | (header[at + 1] << 8); };
    const auto text = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(&header[at]), 4); };
    if (text(0) != "RIFF" || text(8) != "WAVE" || text(12) != "fmt " || text(36) != "data")
        throw std::runtime_error("recording " + path.string() + " has no plain WAV header");
    WavShape shape;
    shape.channels = word(22);
    shape.rate = word(24) | (word(26) << 16);
    shape.sample_bytes = word(34) / 8;
    return shape;
}

// The samples written after byte `from` of the file (the header's end at
// least), whole frames only.
Recording read_recording(const std::filesystem::path& path, std::uintmax_t from)
{
    Recording recording;
    recording.format = format_of(path);
    // A stream that was opened but never written to leaves an empty file, a
    // recording of nothing.
    const std::optional<WavShape> shape = read_shape(path);
    if (!shape)
        return recording;
    recording.channels = shape->channels;
    recording.rate = shape->rate;
    const int width = shape->sample_bytes;
    if ((recording.format == "S16_LE" && width != 2) || (recording.format == "FLOAT_LE" && width != 4))
        throw std::runtime_error("recording " + path.string() + " has " + std::to_string(width) +
                                 "-byte samples in its header");
    const auto frame_bytes = static_cast<std::uintmax_t>(width * shape->channels);
    std::uintmax_t begin = std::max(from, wav_header_bytes);
    begin = wav_header_bytes + (begin - wav_header_bytes) / frame_bytes * frame_bytes;
    const std::uintmax_t size = std::filesystem::file_size(path);
    const std::uintmax_t bytes = size > begin ? (size - begin) / frame_bytes * frame_bytes : 0;
    std::vector<unsigned char> data(static_cast<std::size_t>(bytes));
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(begin));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (recording.format == "S16_LE") {
        recording.int16_samples = samples_from<std::int16_t>(data);
        recording.frames = trim_silence(recording.int16_samples, shape->channels);
    } else if (recording.format == "FLOAT_LE") {
        recording.float32_samples = samples_from<float>(data);
        recording.frames = trim_silence(recording.float32_samples, shape->channels);
    } else {
        recording.frames = static_cast<std::int64_t>(bytes / frame_bytes);
    }
    return recording;
}

}  // namespace

SoundCapture& SoundCapture::instance()
{
    static SoundCapture capture;
    return capture;
}

SoundCapture::SoundCapture()
    : home_(fresh_directory("tovrin-alsa-"))
    , directory_(home_ / "recordings")
    , named_directory_(home_ / "named-recordings")
{
    const std::filesystem::path server_folder = home_ / "pulse";
    const std::filesystem::path socket = server_folder / "run" / "native";
    std::filesystem::create_directories(directory_);
    std::filesystem::create_directories(named_directory_);
    std::filesystem::create_directories(home_ / "runtime");
    std::filesystem::create_directories(server_folder);
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    write_server_configuration(server_folder, socket);
    write_asoundrc(home_, directory_, named_directory_, socket);
    start_server(server_, server_folder);
    wait_until_serving(*server_, socket, server_folder / "pulseaudio.log");

    if (const char* home = std::getenv("HOME"))
        previous_home_ = home;
    setenv("HOME", home_.c_str(), 1);
    // ALSA also reads $XDG_CONFIG_HOME/alsa/asoundrc, which could override ours.
    unsetenv("XDG_CONFIG_HOME");
    // No server where PulseAudio clients look by default, and none started
    // for them, so that ALSA's default device stays ours.
    setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (server_folder / "client.conf").c_str(), 1);
    for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_SINK", "PULSE_LATENCY_MSEC"})
        unsetenv(name);
}

SoundCapture::~SoundCapture()
{
    server_.reset();
    if (previous_home_)
        setenv("HOME", previous_home_->c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

std::optional<Recording> SoundCapture::last_recording() const
{
    return newest_recording(directory_);
}

std::optional<Recording> SoundCapture::last_named_recording() const
{
    return newest_recording(named_directory_);
}

// The streams of other formats stay open beside the one in use and write
// silence into their files: the newest file that holds a sound is the one.
std::optional<Recording> SoundCapture::newest_recording(const std::filesystem::path& directory) const
{
    std::optional<Recording> newest;
    std::filesystem::file_time_type newest_time;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (!is_recording(entry.path()) || (newest && entry.last_write_time() <= newest_time))
            continue;
        Recording recording = read_recording(entry.path(), mark_of(entry.path()));
        if (recording.frames == 0)
            continue;
        newest = std::move(recording);
        newest_time = entry.last_write_time();
    }
    return newest;
}

bool SoundCapture::sound_under_way() const
{
    // Samples follow the 44-byte header that the plugin writes first.
    constexpr std::streamoff header = 44;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
        if (!is_recording(entry.path()))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(std::max<std::uintmax_t>(static_cast<std::uintmax_t>(header),
                                                                       mark_of(entry.path()))));
        const std::string samples((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (samples.find_first_not_of('\0') != std::string::npos)
            return true;
    }
    return false;
}

// A stream may stay open across clears (one runs for a whole session): its
// file cannot go, so what it holds so far is marked as read instead. Files
// no stream of this process holds open go, as a new stream truncates its
// file and writes it anew.
void SoundCapture::clear()
{
    for (const auto& directory : {directory_, named_directory_}) {
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (!is_recording(entry.path()))
                continue;
            if (held_open(entry.path()))
                marks_[entry.path()] = std::filesystem::file_size(entry.path());
            else {
                marks_.erase(entry.path());
                std::filesystem::remove(entry.path());
            }
        }
    }
}

std::uintmax_t SoundCapture::mark_of(const std::filesystem::path& path) const
{
    const auto mark = marks_.find(path);
    if (mark == marks_.end())
        return 0;
    // A file shorter than its mark was made anew by a stream opened since.
    return std::filesystem::file_size(path) >= mark->second ? mark->second : 0;
}

}  // namespace tovrin::testing
