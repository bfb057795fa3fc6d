#pragma once

#include <string>
#include <string_view>

namespace tovrin::media {

// A spreadsheet that saved the item list as CSV in a code page without the
// names' letters writes `?` for each of them: a sentence saying so, for a
// name that no file has, or nothing where the name does not look like it.
inline std::string lost_encoding_hint(std::string_view name)
{
    if (name.find("??") == std::string_view::npos)
        return {};
    return "Its name has `?` where letters were: the item list was likely saved in an encoding that cannot hold "
           "them (a spreadsheet's CSV export); save it again as CSV UTF-8.";
}

}  // namespace tovrin::media
