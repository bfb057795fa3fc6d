/*
 * Sets one locale category, for the whole process at once.
 */
#include "support/decimal_point.hpp"

#include <clocale>

namespace tovrin {

void keep_decimal_point()
{
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace tovrin
