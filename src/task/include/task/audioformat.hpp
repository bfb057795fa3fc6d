#pragma once

#include <stdexcept>
#include <string_view>

#include "task/taskstate.hpp"

namespace tovrin::task {

// A value the audio-format dialog does not take.
class AudioFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The audio-format dialog's OK: a non-empty `frequency` must be a whole
// decimal number (blanks around it and a sign allowed) and becomes `fs`; a
// non-empty `format` becomes `dtypeq` as it stands. Empty fields keep their
// setting. A rejected number throws and changes neither setting.
void apply_audio_format(TaskSettings& settings, std::string_view frequency,
                        std::string_view format);

}  // namespace tovrin::task
