#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

// What a recording of the sound card's channels says a session in noise
// played: for each presentation the word's first sample, its level on each
// ear, the masker's level, its lead, lag and ramps, and the trigger pulse.
// Read from the samples alone, against the two files the session played
// (a word and a masker, both known exactly), never from the program's own
// figures.
//
// Levels are dB re an RMS of full scale (a full-scale square wave 0 dB, a
// full-scale sine -3.01 dB), as the program states them.
namespace tovrin::testing {

// Interleaved 16-bit frames: left, right, a spare, the trigger.
struct QuadRecording {
    int rate = 44100;
    int channels = 4;
    std::vector<std::int16_t> samples;
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size()) / channels; }
};

// The session's two files, as their samples read (re full scale).
struct KnownSounds {
    std::vector<double> word;
    std::vector<double> masker;   // loops
    double ramp_ms = 20;          // the masker's raised-cosine ramps, as set
    int trigger_channel = 4;      // counted from 1
};

// One ear's share of a presentation.
struct HeardEar {
    bool masked = false;
    double masker_gain = 0;       // on the masker file's samples
    double masker_level_db = -std::numeric_limits<double>::infinity();  // that gain on the file's whole RMS
    double lead_rms_db = -std::numeric_limits<double>::infinity();      // the noise-only lead's own RMS
    double word_level_db = -std::numeric_limits<double>::infinity();    // the word's span, the masker taken out
};

struct HeardPresentation {
    std::int64_t first = 0;       // frames of the recording where any ear sounds
    std::int64_t last = 0;
    bool masked = false;
    HeardEar ears[2];
    int word_ear = 0;             // 0 left, 1 right: the louder word
    std::int64_t word_first = 0;  // the word file's first sample, found by its waveform
    double word_gain = 0;         // the word file's samples as heard on its ear
    double fit_residual_db = 0;   // what the word's waveform leaves unexplained, re the word
    double snr_db = 0;            // word against masker, on the word's ear
    // Masked only: the masker's first and last frame, where its envelope
    // is 0 (its ramps of the length set, fitted to the recording).
    double masker_start = 0;
    double masker_end = 0;
    double lead_ms = 0;           // the masker's first frame to the word's first
    double lag_ms = 0;            // the word's last frame to the masker's last
    double ramp_on_ms = 0;        // each ramp's length from its 10 % and 90 % points
    double ramp_off_ms = 0;
    std::int64_t masker_file_frame = 0;  // the masker file's frame at masker_start
    // The loudest sample where neither word nor masker is (the word's span
    // and the masker's envelope left out, 300 ms either side), re full scale.
    double outside_peak = 0;
    double spare_peak = 0;        // on the channels that are neither an ear nor the trigger
    std::optional<std::int64_t> trigger_first;  // first frame at half full scale or more
    std::int64_t trigger_frames = 0;
};

// The presentations in the recording, in order: runs of sound on either
// ear, apart by 100 ms of silence or more.
std::vector<HeardPresentation> hear(const QuadRecording& recording, const KnownSounds& known);

// 16-bit samples re full scale.
std::vector<double> full_scale(std::span<const std::int16_t> samples);

}  // namespace tovrin::testing
