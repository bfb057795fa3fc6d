/*
 * Asks a running PulseAudio server for its default sink's sample rate and gives up at a deadline.
 * The function turns a main loop of its own by hand: it connects, sends one query once the context
 * is ready, and keeps turning until the callback marks the query answered. The callback runs
 * inside those turns on the calling thread, so the shared struct needs no lock.
 */
#include "soundserver.hpp"

#ifdef TOVRIN_HAVE_PULSE_LIB
#include <pulse/pulseaudio.h>

#include <memory>
#endif

namespace tovrin::media {

#ifdef TOVRIN_HAVE_PULSE_LIB

namespace {

struct Query {
    bool answered = false;
    int rate = 0;
};

// Called with `eol` 0 for the sink, then with a nonzero value at the end of the list or on an
// error. Both end the wait; after an error the rate is still 0.
void take_sink(pa_context*, const pa_sink_info* info, int eol, void* user)
{
    auto& query = *static_cast<Query*>(user);
    if (eol != 0) {
        query.answered = true;
        return;
    }
    if (info != nullptr)
        query.rate = static_cast<int>(info->sample_spec.rate);
}

}  // namespace

std::optional<int> sound_server_rate(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Declared before the context, so destroyed after it: the context works through this loop's
    // API.
    const std::unique_ptr<pa_mainloop, void (*)(pa_mainloop*)> loop(pa_mainloop_new(), pa_mainloop_free);
    if (!loop)
        return std::nullopt;
    const std::unique_ptr<pa_context, void (*)(pa_context*)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "tovrin"), pa_context_unref);
    // Never starts a server of its own: one that does not run plays nothing.
    if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::nullopt;
    Query query;
    pa_operation* operation = nullptr;
    // The loop runs in slices, so that a server that never answers costs at
    // most `limit`.
    const auto step = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0 || pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 ||
            pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0)
            return false;
        return true;
    };
    while (!query.answered) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (!PA_CONTEXT_IS_GOOD(state))
            break;
        if (state == PA_CONTEXT_READY && operation == nullptr) {
            operation = pa_context_get_sink_info_by_name(context.get(), "@DEFAULT_SINK@", take_sink, &query);
            if (operation == nullptr)
                break;
        }
        if (!step())
            break;
    }
    if (operation != nullptr) {
        // A pending reply holds the address of the local `query`, so it must be cancelled before
        // the function returns.
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    pa_context_disconnect(context.get());
    // Still 0 after a timeout, a lost connection or an error reply.
    if (query.rate <= 0)
        return std::nullopt;
    return query.rate;
}

#else

std::optional<int> sound_server_rate(std::chrono::milliseconds)
{
    return std::nullopt;
}

#endif

}  // namespace tovrin::media
