/*
 * Feeds the program's first output back into its inputs through a JACK client that copies its
 * input buffer to its output buffer. JACK calls the static callbacks with the object as their
 * argument, while a connector thread repeats connect() about every 2 ms, so that ports which
 * appear later are wired too. The destructor joins that thread before it closes the client they
 * share.
 */
#include "support/realtime/jack_cable.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace tovrin::realtime {

JackCable::JackCable(const std::string& server, std::string program_client)
    : program_client_(std::move(program_client))
{
    jack_status_t status{};
    client_ = jack_client_open("tovrin_cable", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (client_ != nullptr) {
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    }
    // The order matters: JACK accepts callbacks only while the client is inactive, and ports can
    // be connected only once it is active.
    if (client_ == nullptr || in_ == nullptr || out_ == nullptr ||
        jack_set_process_callback(client_, &JackCable::process, this) != 0 ||
        jack_set_xrun_callback(client_, &JackCable::xrun, this) != 0 || jack_activate(client_) != 0)
        throw std::runtime_error("the cable cannot reach the JACK server \"" + server + "\" (status " +
                                 std::to_string(status) + ")");
    connector_ = std::thread([this] {
        while (!stop_.load()) {
            connect();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

JackCable::~JackCable()
{
    stop_.store(true);
    if (connector_.joinable())
        connector_.join();
    jack_deactivate(client_);
    jack_client_close(client_);
}

int JackCable::process(jack_nframes_t frames, void* cable)
{
    auto* self = static_cast<JackCable*>(cable);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_, frames));
    auto* out = static_cast<float*>(jack_port_get_buffer(self->out_, frames));
    // Runs on JACK's real-time thread, so it copies and does nothing that could block.
    std::copy(in, in + frames, out);
    return 0;
}

int JackCable::xrun(void* cable)
{
    static_cast<JackCable*>(cable)->xruns_.fetch_add(1);
    return 0;
}

void JackCable::connect()
{
    // For "PortAudio" and "out_" the pattern matches "PortAudio:out_0" as well as
    // "PortAudio-01:out_0".
    const std::string program = "^" + program_client_ + "[^:]*:";
    const char** outputs = jack_get_ports(client_, (program + "out_").c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsOutput);
    const char** inputs = jack_get_ports(client_, (program + "in_").c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsInput);
    const char* played = nullptr;
    // played stays null until an output is connected to system:playback_1; up to then the inputs
    // below are left as they are.
    for (const char** port = outputs; port != nullptr && *port != nullptr && played == nullptr; ++port)
        if (jack_port_t* p = jack_port_by_name(client_, *port); p != nullptr &&
                                                                jack_port_connected_to(p, "system:playback_1"))
            played = *port;
    // Checked first, as this runs again on every pass and the connection is normally there
    // already.
    if (played != nullptr && !jack_port_connected_to(in_, played))
        jack_connect(client_, played, jack_port_name(in_));
    const char* source = jack_port_name(out_);
    for (const char** port = inputs; played != nullptr && port != nullptr && *port != nullptr; ++port) {
        jack_port_t* input = jack_port_by_name(client_, *port);
        if (input == nullptr)
            continue;
        // The real capture ports are taken off before the cable goes on, since JACK mixes all
        // sources of an input.
        for (int channel = 1; channel <= 2; ++channel) {
            const std::string capture = "system:capture_" + std::to_string(channel);
            if (jack_port_connected_to(input, capture.c_str()))
                jack_disconnect(client_, capture.c_str(), *port);
        }
        if (!jack_port_connected_to(input, source))
            jack_connect(client_, source, *port);
    }
    // The caller owns the arrays that jack_get_ports returns; they are null when no port matches.
    if (outputs != nullptr)
        jack_free(outputs);
    if (inputs != nullptr)
        jack_free(inputs);
}

}  // namespace tovrin::realtime
