#include "private_jack.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

#include <jack/jack.h>

namespace tovrin::realtime {

namespace {

void ignore_jack(const char*) {}

// Whether a client can reach the server yet; the library's complaints while
// it cannot are not news.
bool server_answers(const std::string& name)
{
    jack_set_error_function(ignore_jack);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("tovrin_probe", static_cast<jack_options_t>(JackNoStartServer |
                                                                                          JackServerName),
                                             &status, name.c_str());
    jack_set_error_function(nullptr);
    if (client == nullptr)
        return false;
    jack_client_close(client);
    return true;
}

}  // namespace

PrivateJack::PrivateJack(const std::filesystem::path& folder, int rate, int period)
    : folder_(folder)
    , name_("tovrin-" + std::to_string(::getpid()))
    , rate_(rate)
{
    std::filesystem::create_directories(folder_);
    // Every JACK client of this process and its children finds this server,
    // never starts one of its own, and asks no desktop bus for a card.
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

    const std::string log = (folder_ / "jackd.log").string();
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // -R: the cycles run at real-time priority where the system allows it;
    // where it does not, jackd says so in its log and runs all the same.
    try {
        server_.emplace("jackd",
                        std::vector<std::string>{"-R", "-n", name_, "-d", "dummy", "-r", std::to_string(rate), "-p",
                                                 std::to_string(period)},
                        log_fd, log_fd);
    } catch (...) {
        if (log_fd >= 0)
            ::close(log_fd);
        throw;
    }
    if (log_fd >= 0)
        ::close(log_fd);
    wait_until_ready();
}

void PrivateJack::wait_until_ready()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_answers(name_)) {
        if (!server_->running())
            throw std::runtime_error("jackd ended at start-up:\n" + log_tail());
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("jackd did not take clients within 10 s:\n" + log_tail());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string PrivateJack::log_tail() const
{
    return realtime::log_tail(folder_ / "jackd.log");
}

}  // namespace tovrin::realtime
