// What the console says of a sound that did not reach the subject as the
// data file gives it: each way, with the figures that the operator needs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "present/soundsession.hpp"

namespace tovrin::present {
namespace {

using namespace std::chrono_literals;

struct Lines : Reporting {
    std::vector<std::string> said;
    void console_line(const std::string& line) override { said.push_back(line); }
    void run_guarded(const char*, const std::function<void()>& body) override { body(); }
    void report_repeated_failure(const std::string&) override {}
    void report_retired_item(const std::string&, const std::string&) override {}
    void report_set_aside(const std::string&) override {}
};

TEST(SoundSessionConsole, SaysWhyASoundsTimesAreInDoubt)
{
    media::PlaybackReport jumped;
    jumped.clock_doubt = 36300us;
    // The doubt is printed to one decimal and the scatter to two: 8480us becomes "8.5 ms" and
    // 1060us becomes "1.06 ms".
    media::PlaybackReport scattered;
    scattered.clock_doubt = 8480us;
    scattered.clock_scatter = 1060us;
    // A whole number of milliseconds keeps its decimal, so 8000us reads "8.0 ms"; the time
    // followed is given in seconds, 3500ms as "3.5 s".
    media::PlaybackReport young;
    young.clock_doubt = 8000us;
    young.clock_followed = 3500ms;
    // Two faults in one report give two lines, the lateness before the break-up.
    media::PlaybackReport late_and_broken;
    late_and_broken.late = 12500us;
    late_and_broken.underflows = 2;
    media::PlaybackReport clipped;
    clipped.clipped_samples = 3;
    const struct {
        const char* what;
        media::PlaybackReport report;
        // Lines expected in this order; an empty list means that the session must say nothing, as
        // for a default report.
        std::vector<std::string> said;
    } cases[] = {
        {"held", media::PlaybackReport{}, {}},
        {"its clock jumped", jumped,
         {"The sound \"picwav/s1.wav\" of item 1 may be up to 36.3 ms off the times the data file gives: the "
          "device's clock jumped by that much around it."}},
        {"its readings scattered", scattered,
         {"The sound \"picwav/s1.wav\" of item 1 may be up to 8.5 ms off the times the data file gives: the "
          "device's delay readings scattered by 1.06 ms about its clock."}},
        {"its stream was young", young,
         {"The sound \"picwav/s1.wav\" of item 1 may be up to 8.0 ms off the times the data file gives: the "
          "device's clock had been followed for only 3.5 s, too little for a sound server's delay estimate to "
          "settle."}},
        {"late and broken up", late_and_broken,
         {"The sound \"picwav/s1.wav\" of item 1 started 12.5 ms late.",
          "The sound \"picwav/s1.wav\" of item 1 broke up 2 times: the device ran out of samples while it "
          "played."}},
        {"clipped over its masker", clipped,
         {"The sound \"picwav/s1.wav\" of item 1 was clipped: with the masker under it, 3 samples went beyond "
          "full scale and were held at it (the row's clipped_samples); lower the masker's or the word's level."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the session, which writes to it in later calls, so that it outlives the
        // session.
        Lines lines;
        SoundSession session({}, lines);
        session.report_playback(c.report, "sound \"picwav/s1.wav\" of item 1");
        EXPECT_EQ(lines.said, c.said);
    }
}

// A refused real-time priority holds for every sound after: said once a
// session, in the system's own words where it gave them (Windows' MMCSS).
TEST(SoundSessionConsole, SaysOnceThatTheDevicesThreadRunsAtNormalPriority)
{
    media::PlaybackReport linux_refused;
    linux_refused.realtime = false;
    // Copied from the Linux report, so realtime stays false and only the system's own wording
    // differs.
    media::PlaybackReport windows_refused = linux_refused;
    windows_refused.realtime_refusal = "Windows did not register the sound device's thread with its Multimedia "
                                       "Class Scheduler Service (AvSetMmThreadCharacteristics: error 1552); sounds "
                                       "play at normal priority, and a busy PC may break them up.";
    const struct {
        const char* what;
        media::PlaybackReport report;
        std::string said;
    } cases[] = {
        {"Linux", linux_refused,
         "The system refused real-time scheduling for the sound device's thread; sounds play at normal priority."},
        {"Windows", windows_refused, windows_refused.realtime_refusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lines lines;
        // A new session for each case: the notice comes once a session, so a shared one would
        // leave the second case without its line.
        SoundSession session({}, lines);
        session.report_playback(c.report, "sound \"picwav/s1.wav\" of item 1");
        // A second sound with the same refusal must add nothing.
        session.report_playback(c.report, "sound \"picwav/s2.wav\" of item 2");
        // Comparing the whole list catches both a missing notice and a repeated one.
        EXPECT_EQ(lines.said, std::vector<std::string>{c.said});
    }
}

}  // namespace
}  // namespace tovrin::present
