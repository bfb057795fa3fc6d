#include "itemlist.hpp"
