/* What windows_under_wine.sh cannot see from a shell: the X server's own
 * times of input and drawing, and where a sound lies in a recording.
 *
 *   wine_probe watch
 *       Records, through the RECORD extension and without taking any event
 *       from the program, every button press and release and every image
 *       put on a window (PutImage, ShmPutImage), one line each, flushed:
 *         press|release SERVER_MS BUTTON
 *         put SERVER_MS DRAWABLE X Y WIDTH HEIGHT
 *       SERVER_MS is the X server's time of the event or request.
 *   wine_probe now
 *       The monotonic clock (the clock of Xvfb's times) and the real-time
 *       clock, read together, in milliseconds.
 *   wine_probe recording-start RAW RATE
 *       When RAW's first frame was recorded, on the monotonic clock: RAW is
 *       a recording that grows in real time (parec's), 16-bit mono at RATE.
 *       A frame is written after it was taken, never before: the earliest
 *       of its sizes' readings over half a second tells.
 *   wine_probe find-sound WAV RAW
 *       Finds the WAV's samples (16-bit, mono) in RAW, a recording in the
 *       same format, at its rate: prints "onset N matched M of L" with N
 *       the recording's frame where the WAV's first frame lies, M the
 *       frames that match exactly from there on and L the WAV's length;
 *       "onset none" when its first sound is not found. Where the rest
 *       follows later, "gap AT FRAMES silent|sounding" for each stretch of
 *       other samples put in before the WAV's frame AT (all zero or not); "lost N" when its last N frames
 *       are not found at all.
 */
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <sndfile.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

static int shm_major = -1;

static unsigned u16(const unsigned char* p) { return (unsigned)(p[0] | p[1] << 8); }
static int s16(const unsigned char* p) { return (int16_t)u16(p); }
static unsigned long u32(const unsigned char* p)
{
    return (unsigned long)p[0] | (unsigned long)p[1] << 8 | (unsigned long)p[2] << 16 |
           (unsigned long)p[3] << 24;
}

static void intercepted(XPointer closure, XRecordInterceptData* data)
{
    (void)closure;
    const unsigned char* d = data->data;
    if (data->category == XRecordFromServer && data->data_len > 0) {
        if (d[0] == ButtonPress || d[0] == ButtonRelease)
            printf("%s %lu %u\n", d[0] == ButtonPress ? "press" : "release", (unsigned long)data->server_time,
                   d[1]);
    } else if (data->category == XRecordFromClient && data->data_len > 0 && !data->client_swapped) {
        /* Little-endian clients only: Wine on this machine is one. */
        if (d[0] == X_PutImage && data->data_len * 4 >= 24)
            printf("put %lu %lu %d %d %u %u\n", (unsigned long)data->server_time, u32(d + 4), s16(d + 16),
                   s16(d + 18), u16(d + 12), u16(d + 14));
        else if ((int)d[0] == shm_major && d[1] == 3 && data->data_len * 4 >= 28)
            printf("put %lu %lu %d %d %u %u\n", (unsigned long)data->server_time, u32(d + 4), s16(d + 24),
                   s16(d + 26), u16(d + 20), u16(d + 22));
    }
    fflush(stdout);
    XRecordFreeData(data);
}

static int watch(void)
{
    Display* control = XOpenDisplay(NULL);
    Display* recording = XOpenDisplay(NULL);
    if (control == NULL || recording == NULL) {
        fprintf(stderr, "wine_probe: cannot open the display\n");
        return 1;
    }
    int major, minor;
    if (!XRecordQueryVersion(control, &major, &minor)) {
        fprintf(stderr, "wine_probe: the X server has no RECORD extension\n");
        return 1;
    }
    int event, error;
    if (!XQueryExtension(control, "MIT-SHM", &shm_major, &event, &error))
        shm_major = -1;

    XRecordRange* ranges[3];
    int count = 0;
    ranges[count] = XRecordAllocRange();
    ranges[count]->device_events.first = ButtonPress;
    ranges[count]->device_events.last = ButtonRelease;
    ranges[count]->core_requests.first = X_PutImage;
    ranges[count]->core_requests.last = X_PutImage;
    ++count;
    if (shm_major >= 0) {
        ranges[count] = XRecordAllocRange();
        ranges[count]->ext_requests.ext_major.first = (unsigned char)shm_major;
        ranges[count]->ext_requests.ext_major.last = (unsigned char)shm_major;
        ranges[count]->ext_requests.ext_minor.first = 3; /* X_ShmPutImage */
        ranges[count]->ext_requests.ext_minor.last = 3;
        ++count;
    }
    XRecordClientSpec clients = XRecordAllClients;
    XRecordContext context = XRecordCreateContext(control, XRecordFromServerTime, &clients, 1, ranges, count);
    if (context == 0) {
        fprintf(stderr, "wine_probe: cannot make a RECORD context\n");
        return 1;
    }
    XSync(control, False);
    printf("ready\n");
    fflush(stdout);
    if (!XRecordEnableContext(recording, context, intercepted, NULL)) {
        fprintf(stderr, "wine_probe: cannot enable the RECORD context\n");
        return 1;
    }
    return 0;
}

static short* read_wav(const char* path, sf_count_t* frames)
{
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == NULL || info.channels != 1) {
        fprintf(stderr, "wine_probe: %s: %s\n", path, file == NULL ? sf_strerror(NULL) : "not mono");
        exit(1);
    }
    short* samples = malloc((size_t)info.frames * sizeof *samples);
    *frames = sf_readf_short(file, samples, info.frames);
    sf_close(file);
    return samples;
}

static short* read_raw(const char* path, long* frames)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        perror(path);
        exit(1);
    }
    fseek(file, 0, SEEK_END);
    const long bytes = ftell(file);
    fseek(file, 0, SEEK_SET);
    short* samples = malloc((size_t)bytes + 2);
    *frames = (long)fread(samples, sizeof *samples, (size_t)bytes / sizeof *samples, file);
    fclose(file);
    return samples;
}

static int find_sound(const char* wav_path, const char* raw_path)
{
    sf_count_t length;
    long recorded;
    short* wav = read_wav(wav_path, &length);
    short* raw = read_raw(raw_path, &recorded);
    /* Silence matches anywhere: look for the first stretch that sounds. */
    sf_count_t first = 0;
    while (first < length && wav[first] == 0)
        ++first;
    const sf_count_t probe = length - first < 64 ? length - first : 64;
    if (probe == 0) {
        fprintf(stderr, "wine_probe: %s is silent\n", wav_path);
        return 1;
    }
    for (long at = first; at + probe <= recorded; ++at) {
        if (memcmp(raw + at, wav + first, (size_t)probe * sizeof *wav) != 0)
            continue;
        const long onset = at - (long)first;
        long matched = 0;
        while (matched < length && onset + matched < recorded && raw[onset + matched] == wav[matched])
            ++matched;
        printf("onset %ld matched %ld of %ld\n", onset, matched, (long)length);
        /* The rest, where it went on after silence that was not the sound's. */
        long position = onset + matched;
        while (matched < length) {
            const sf_count_t piece = length - matched < 64 ? length - matched : 64;
            long next = position;
            while (next + piece <= recorded &&
                   memcmp(raw + next, wav + matched, (size_t)piece * sizeof *wav) != 0)
                ++next;
            if (next + piece > recorded) {
                printf("lost %ld\n", (long)(length - matched));
                break;
            }
            long run = 0;
            while (matched + run < length && next + run < recorded && raw[next + run] == wav[matched + run])
                ++run;
            long loud = 0;
            for (long k = position; k < next; ++k)
                loud += raw[k] != 0;
            printf("gap %ld %ld %s\n", matched, next - position, loud == 0 ? "silent" : "sounding");
            matched += run;
            position = next + run;
        }
        return 0;
    }
    printf("onset none\n");
    return 0;
}

static double monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

static int recording_start(const char* path, double rate)
{
    double earliest = 0;
    int readings = 0;
    const double until = monotonic_ms() + 500;
    long last = -1;
    while (monotonic_ms() < until) {
        struct stat info;
        const double now = monotonic_ms();
        if (stat(path, &info) == 0 && info.st_size != last) {
            last = (long)info.st_size;
            const double start = now - (double)(info.st_size / 2) * 1000 / rate;
            if (readings++ == 0 || start < earliest)
                earliest = start;
        }
        const struct timespec pause = {0, 200000};
        nanosleep(&pause, NULL);
    }
    if (readings < 3) {
        fprintf(stderr, "wine_probe: %s does not grow\n", path);
        return 1;
    }
    printf("%.3f\n", earliest);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "watch") == 0)
        return watch();
    if (argc == 2 && strcmp(argv[1], "now") == 0) {
        struct timespec mono, wall;
        clock_gettime(CLOCK_MONOTONIC, &mono);
        clock_gettime(CLOCK_REALTIME, &wall);
        printf("%.3f %.3f\n", (double)mono.tv_sec * 1e3 + (double)mono.tv_nsec / 1e6,
               (double)wall.tv_sec * 1e3 + (double)wall.tv_nsec / 1e6);
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "recording-start") == 0)
        return recording_start(argv[2], atof(argv[3]));
    if (argc == 4 && strcmp(argv[1], "find-sound") == 0)
        return find_sound(argv[2], argv[3]);
    fprintf(stderr, "usage: wine_probe watch | now | recording-start RAW RATE | find-sound WAV RAW\n");
    return 2;
}
