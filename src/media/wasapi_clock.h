/* When WASAPI plays or took a buffer's first frame, in seconds of the
 * performance counter (PortAudio's clock on Windows, and the steady clock's).
 *
 * Plain C: the Windows build copies this file into PortAudio's WASAPI host
 * API, whose callbacks take their times from it
 * (scripts/patches/portaudio19-wasapi-device-time.patch), and the media tests
 * feed it a model of the audio engine. Each function returns 1 and writes the
 * time, or returns 0 where the reading cannot place the frame: the caller
 * then takes the padding form, PortAudio 19.6's own. */
#ifndef TOVRIN_WASAPI_CLOCK_H
#define TOVRIN_WASAPI_CLOCK_H

#include <stdint.h>

/* The same arithmetic in C, as PortAudio builds it, and in C++. */
#ifdef __cplusplus
#define TOVRIN_WASAPI_DOUBLE(x) static_cast<double>(x)
#else
#define TOVRIN_WASAPI_DOUBLE(x) ((double)(x))
#endif

/* IAudioClock's and IAudioCaptureClient's stamps are in 100 ns units. */
#define TOVRIN_WASAPI_QPC_UNITS_PER_SECOND 10000000.0

/* Output: `position` and `qpc` are IAudioClock::GetPosition's (the stream
 * position of the sample playing through the speakers, and when it was
 * read), `frequency` IAudioClock::GetFrequency's; `released` is how many
 * frames the stream released to the render client before the buffer being
 * filled. That buffer's first frame has the stream index `released`, so it
 * plays when the position reaches it. A position that has passed it (the
 * engine played silence it was not given) or a missing stamp places nothing. */
static inline int tovrin_wasapi_output_time(uint64_t position, uint64_t frequency, uint64_t qpc,
                                            int64_t released, double rate, double* dac_time)
{
    double ahead;
    if (frequency == 0 || qpc == 0 || rate <= 0 || released < 0)
        return 0;
    ahead = TOVRIN_WASAPI_DOUBLE(released) / rate - TOVRIN_WASAPI_DOUBLE(position) / TOVRIN_WASAPI_DOUBLE(frequency);
    if (ahead < 0)
        return 0;
    *dac_time = TOVRIN_WASAPI_DOUBLE(qpc) / TOVRIN_WASAPI_QPC_UNITS_PER_SECOND + ahead;
    return 1;
}

/* Output, PortAudio 19.6's form: the frames queued (GetCurrentPadding) after
 * `now`. That is when the audio engine reads the frame into its next period,
 * not when the speakers play it: early by the device's latency and by up to
 * an engine period, as the padding falls a period at a time. */
static inline double tovrin_wasapi_padding_output_time(double now, uint32_t padding, double rate)
{
    return now + TOVRIN_WASAPI_DOUBLE(padding) / rate;
}

/* Input: `qpc` is IAudioCaptureClient::GetBuffer's stamp of the packet's first
 * frame, when the device recorded it; `timestamp_error` its
 * AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR flag. Without one, PortAudio's own
 * time stands (the frames in hand, taken before now: the earlier patch's). */
static inline int tovrin_wasapi_input_time(uint64_t qpc, int timestamp_error, double* adc_time)
{
    if (qpc == 0 || timestamp_error)
        return 0;
    *adc_time = TOVRIN_WASAPI_DOUBLE(qpc) / TOVRIN_WASAPI_QPC_UNITS_PER_SECOND;
    return 1;
}

#endif
