#pragma once

#include <QSize>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/findings.hpp"
#include "itemlist_check.hpp"
#include "media/sounddevices.hpp"

namespace tovrin::check {

// What the check learns of one sound, read as the program reads it.
struct SoundFacts {
    std::string error;              // why it cannot be played; empty if it reads
    int rate = 0;
    int channels = 0;
    double seconds = 0.0;
    std::int64_t leading_silent_frames = 0;  // all of them when the sound is silent throughout
    bool silent = false;
    int clipped_runs = 0;           // runs of 3 or more samples at full scale
    double first_clip_seconds = 0.0;
};

// What the check learns of one picture, read and scaled as the program does.
struct PictureFacts {
    std::string error;              // why it cannot be shown; empty if it reads
    QSize stored;                   // its size as stored in the file
    int orientation = 1;            // EXIF orientation 1 to 8; 1 is as stored
    std::string format;             // "png", "jpeg", ...
};

SoundFacts examine_sound(const std::string& wavpath, const std::string& name);
// `shown` is the size the session shows it at.
PictureFacts examine_picture(const std::string& picdir, const std::string& name, QSize shown);

// The placeholder's and every named file's findings, each file examined
// once, in parallel, and reported under the first item that names it.
struct MediaCheckSettings {
    std::string wavpath = "picwav";
    std::string picdir = "./pic/";
    std::string placeholder = "qq.png";
    std::string dtypeq = "int16";   // the sample format playback uses
    QSize picture_size;             // the area each picture is shown in
    // Pictures keep their shape inside that area and are turned upright as
    // their EXIF orientation asks (media::PictureFit::keep_shape).
    bool keep_picture_shape = false;
    media::SoundDevice sound_device;   // the system's default if none
};
std::vector<Finding> check_media(const LoadedList& list, const MediaUses& uses, const MediaCheckSettings& settings);

}  // namespace tovrin::check
