#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <jack/jack.h>

namespace tovrin::realtime {

// A cable from the program's sound output back into its input, on a JACK
// server: as soon as the program's PortAudio client has input ports, they
// are taken off the server's capture ports and fed from its first output
// port (the one that PortAudio connects to system:playback_1) instead.
class JackCable {
public:
    explicit JackCable(const std::string& server, std::string program_client = "PortAudio");
    ~JackCable();
    JackCable(const JackCable&) = delete;
    JackCable& operator=(const JackCable&) = delete;

private:
    void connect();

    std::string program_client_;
    jack_client_t* client_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread connector_;
};

}  // namespace tovrin::realtime
