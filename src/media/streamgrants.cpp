/*
 * Gathers what Windows granted a WASAPI stream into one plain struct and turns that struct into
 * console wording. The two wording functions read nothing but the struct, so they need neither a
 * stream nor Windows. Outside Windows only the raw mode request is filled in, and the other fields
 * keep their defaults.
 */
#include "streamgrants.hpp"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include <pa_win_wasapi.h>
#endif

namespace tovrin::media {

namespace {

std::string hex(unsigned long code)
{
    // The mask keeps 32 bits where `long` is wider and a negative result was sign-extended:
    // -2147467259 prints as 0x80004005. That takes 11 characters with the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", code & 0xFFFFFFFFul);
    return text;
}

}  // namespace

std::string realtime_refusal(const StreamGrants& grants)
{
    // Lets both 1 (registered) and -1 (unknown) through as empty; only 0 is a refusal.
    if (grants.thread_registered != 0)
        return {};
    std::string why = "error " + std::to_string(grants.registration_error);
    if (!grants.registration_error_text.empty())
        why += ", \"" + grants.registration_error_text + "\"";
    return "Windows did not register the sound device's thread with its Multimedia Class Scheduler Service "
           "(AvSetMmThreadCharacteristics: " + why + "); sounds play at normal priority, and a busy PC may "
           "break them up.";
}

std::string raw_mode_note(const StreamGrants& grants)
{
    if (!grants.raw_asked)
        return {};
    if (grants.raw_set)
        return "raw mode (Windows' enhancements off)";
    std::string why;
    // Only a call that came back with a nonzero result counts as Windows' refusal; the other cases
    // are put down to the version.
    if (!grants.properties_called || grants.properties_result == 0) {
        why = "PortAudio sets it only on Windows 8.1 or later, and Windows told it it is " +
              std::to_string(grants.windows_major) + "." + std::to_string(grants.windows_minor);
        if (grants.windows_major == 6 && grants.windows_minor == 2)
            why += ", which Windows 10 and 11 say to a program whose manifest does not name them";
    } else {
        why = "Windows refused it (" + hex(static_cast<unsigned long>(grants.properties_result)) +
              "): the device or its driver may have no raw mode";
    }
    return "raw_audio = on is not honoured: " + why + "; Windows' enhancements (loudness equalisation, the "
           "vendor's effects) may change the sounds: turn them off in the device's properties";
}

StreamGrants stream_grants([[maybe_unused]] PaStream* stream, bool raw_asked)
{
    StreamGrants grants;
    grants.raw_asked = raw_asked;
#ifdef _WIN32
    PaWasapiStreamGrants wasapi{};
    wasapi.size = sizeof wasapi;
    // Leaves `thread_registered` at -1, so realtime_refusal stays silent.
    if (PaWasapi_GetStreamGrants(stream, &wasapi) != paNoError)
        return grants;
    grants.thread_registered = wasapi.threadBoosted;
    grants.registration_error = wasapi.threadBoostError;
    if (wasapi.threadBoosted == 0) {
        wchar_t* text = nullptr;
        // With ALLOCATE_BUFFER Windows allocates the text and stores its address through the cast
        // argument. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are
        // passed for them.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            wasapi.threadBoostError, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        if (length > 0 && text != nullptr) {
            // The first call only measures. `length` leaves out the terminator, so `bytes` does
            // too and the string gets no stray null.
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                                                  nullptr);
            std::string utf8(static_cast<std::size_t>(bytes), '\0');
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), bytes, nullptr, nullptr);
            // The text is later set inside quotes in mid-sentence, so its ending goes: "Access is
            // denied.\r\n" becomes "Access is denied".
            while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' ||
                                     utf8.back() == '.'))
                utf8.pop_back();
            grants.registration_error_text = utf8;
        }
        // Frees the buffer FormatMessageW allocated; on null, where it found no text, this does
        // nothing.
        LocalFree(text);
    }
    grants.raw_set = wasapi.optionApplied == eStreamOptionRaw;
    grants.properties_called = wasapi.optionCalled != 0;
    grants.properties_result = wasapi.optionResult;
    // The version PortAudio goes by: the same call, in the same process.
    const DWORD version = GetVersion();
    // The low word holds the major version in its low byte and the minor in its high byte: 0x0206
    // is 6.2.
    grants.windows_major = LOBYTE(LOWORD(version));
    grants.windows_minor = HIBYTE(LOWORD(version));
#endif
    return grants;
}

}  // namespace tovrin::media
