#include "taskstate.hpp"
