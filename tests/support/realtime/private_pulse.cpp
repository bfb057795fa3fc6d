#include "private_pulse.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovrin::realtime {

namespace {

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

bool accepts_connections(const std::filesystem::path& socket_path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

PrivatePulse::PrivatePulse(const std::filesystem::path& folder, int rate, int channels)
    : folder_(folder)
{
    for (const char* sub : {"home", "run", "state", "xdg-runtime"})
        std::filesystem::create_directories(folder_ / sub);
    // Qt and the clients want it private.
    std::filesystem::permissions(folder_ / "xdg-runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    write_configuration(rate, channels);
    point_environment_here();
    launch();
}

void PrivatePulse::stop()
{
    server_.reset();
}

void PrivatePulse::start()
{
    if (!server_)
        launch();
}

void PrivatePulse::launch()
{
    const std::string log = (folder_ / "pulseaudio.log").string();
    // -n: none of the system's default.pa; no daemonizing, so that the child
    // we hold is the server; never leaves when idle between presentations.
    server_.emplace("pulseaudio",
                    std::vector<std::string>{"-n", "--file=" + (folder_ / "timing.pa").string(),
                                             "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                                             "--use-pid-file=no", "--disallow-exit=yes",
                                             "--log-target=file:" + log},
                    -1, -1);
    wait_until_ready();
}

void PrivatePulse::write_configuration(int rate, int channels) const
{
    // The sink takes the stimulus's own format, so the server neither
    // resamples nor remixes it and a sharp onset stays sharp. Without rewinds
    // every sample the sink takes reaches the monitor once, so the count of
    // recorded samples runs with the clock.
    write_file(folder_ / "timing.pa",
               "load-module module-null-sink sink_name=" + std::string(sink) + " format=s16le rate=" +
                   std::to_string(rate) + " channels=" + std::to_string(channels) + " norewinds=1\n" +
                   "set-default-sink " + sink + "\n" +
                   // What the timing test hears: the sink's own monitor, a
                   // cable from the output to the input.
                   "set-default-source " + sink + ".monitor\n" +
                   "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                   (folder_ / "run" / "native").string() + "\n");
    // Read instead of /etc/pulse/daemon.conf and client.conf.
    write_file(folder_ / "daemon.conf", "exit-idle-time = -1\nrealtime-scheduling = yes\nhigh-priority = yes\n");
    write_file(folder_ / "client.conf", "autospawn = no\n");
    write_file(folder_ / "home" / ".asoundrc", "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
}

void PrivatePulse::point_environment_here() const
{
    const auto set = [](const char* name, const std::filesystem::path& value) {
        ::setenv(name, value.c_str(), 1);
    };
    set("HOME", folder_ / "home");
    set("XDG_RUNTIME_DIR", folder_ / "xdg-runtime");
    set("PULSE_RUNTIME_PATH", folder_ / "run");
    set("PULSE_STATE_PATH", folder_ / "state");
    set("PULSE_CONFIG", folder_ / "daemon.conf");
    set("PULSE_CLIENTCONFIG", folder_ / "client.conf");
    ::setenv("PULSE_SERVER", ("unix:" + (folder_ / "run" / "native").string()).c_str(), 1);
    // Each of these could send ALSA or the clients elsewhere.
    for (const char* name : {"XDG_CONFIG_HOME", "ALSA_CONFIG_PATH", "PULSE_SINK",
                             "PULSE_SOURCE", "PULSE_LATENCY_MSEC"})
        ::unsetenv(name);
}

void PrivatePulse::wait_until_ready()
{
    const auto socket_path = folder_ / "run" / "native";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts_connections(socket_path)) {
        if (!server_->running())
            throw std::runtime_error("pulseaudio ended at start-up:\n" + log_tail());
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("pulseaudio did not open " + socket_path.string() + " within 10 s:\n" +
                                     log_tail());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string PrivatePulse::log_tail() const
{
    return realtime::log_tail(folder_ / "pulseaudio.log");
}

}  // namespace tovrin::realtime
