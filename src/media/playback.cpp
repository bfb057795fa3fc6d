#include "playback.hpp"
