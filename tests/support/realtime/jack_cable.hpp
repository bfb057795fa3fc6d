#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <jack/jack.h>

namespace tovrin::realtime {

// A cable from the program's sound output back into its input, on a JACK
// server: a client of its own copies what it takes in to what it puts out,
// cycle by cycle. As soon as the program's PortAudio client has input ports,
// they are taken off the server's capture ports and fed from the cable,
// which is fed from the program's first output port (the one that PortAudio
// connects to system:playback_1). The loop this makes through the program's
// client is one that JACK breaks by a cycle: the program hears in each cycle
// what it played in the one before, always the same delay. (A port of the
// program's wired straight to another of its own would hand the input the
// output's buffer, read before or after it is written as the program's
// streams happen to be served.)
class JackCable {
public:
    explicit JackCable(const std::string& server, std::string program_client = "PortAudio");
    ~JackCable();
    JackCable(const JackCable&) = delete;
    JackCable& operator=(const JackCable&) = delete;

    // Cycles that JACK reported late since the cable was laid: the clock
    // admitting that it did not hold.
    int xruns() const { return xruns_.load(); }

private:
    void connect();
    static int xrun(void* cable);
    static int process(jack_nframes_t frames, void* cable);

    std::string program_client_;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::atomic<int> xruns_{0};
    std::atomic<bool> stop_{false};
    std::thread connector_;
};

}  // namespace tovrin::realtime
