#pragma once

#include <array>
#include <string>

namespace tovrin::taskfiles {

// What a lab turns on beyond the task's own flow, from tovrin.ini in the task
// folder. Every default is the task as it runs without that file.
struct LabSettings {
    enum class Language { chinese, english, system };

    // Next clears the pictures at once; presses during the pause and the
    // sound, and on the placeholders after a response, are recorded apart and
    // never scored; a second Next while presenting is ignored.
    bool strict_presses = false;
    // Pictures keep their shape inside the button (EXIF orientation applied)
    // and the Next button covers none of them.
    bool keep_picture_shape = false;
    // Keys for the four choices and for Next, as Qt names keys ("1", "Space").
    bool keyboard = false;
    std::array<std::string, 4> choice_keys{"1", "2", "3", "4"};
    std::string next_key = "Space";
    Language language = Language::chinese;
    // A text or picture file of the task folder shown before the first item;
    // empty for none.
    std::string instructions;
    // Items whose `practice` column holds 1 come first, apart from the score.
    bool practice = false;
    bool practice_feedback = false;
    int feedback_ms = 1000;
    bool fullscreen = false;
    // WASAPI's raw mode on Windows: the system's enhancements (loudness
    // equalisation, the vendor's effects) leave the sounds alone.
    bool raw_audio = false;

    // The settings in force as the data file records them ("key=value" pairs
    // joined by ";", in the order of settings_keys(), each value in one
    // spelling); empty without a settings file.
    std::string in_force;
};

}  // namespace tovrin::taskfiles
