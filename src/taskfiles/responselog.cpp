#include "responselog.hpp"

#include "fileio.hpp"
#include "support/utf8_path.hpp"

namespace tovrin::taskfiles {
namespace {

void append_line(const std::string& respfile, const std::string& line)
{
    std::string bytes = detail::to_system_encoding(line);
    bytes += detail::line_ending();
    const std::string problem = detail::append_whole(utf8_path(respfile), bytes);
    if (!problem.empty())
        throw LogWriteError(respfile + ": " + problem);
}

}  // namespace

void writesub(const std::string& respfile, const std::string& id)
{
    append_line(respfile, "Sub_ID: " + id);
}

void writeresp(const std::string& respfile, const std::string& item, int choice, char mark)
{
    append_line(respfile, item + "," + std::to_string(choice) + "," + mark);
}

}  // namespace tovrin::taskfiles
