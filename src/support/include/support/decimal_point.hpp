#pragma once

namespace tovrin {

// Qt's application object sets the C library's locale from the environment
// (on Unix), after which printf's family and std::to_string write 1.5 as
// "1,5" under a locale such as de_DE.UTF-8. Puts the numbers' part back to
// the C locale's, for figures with a '.' wherever the program runs; the
// rest of the locale stays the user's. Call it once the application object
// is made.
void keep_decimal_point();

}  // namespace tovrin
