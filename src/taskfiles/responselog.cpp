#include "responselog.hpp"
