#include "taskfiles/backlog.hpp"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "fileio.hpp"
#include "support/utf8_path.hpp"

namespace tovrin::taskfiles {

std::string write_beside(const std::string& file, const std::string& bytes, std::chrono::system_clock::time_point now)
{
    const std::tm local = detail::local_time(std::chrono::system_clock::to_time_t(now));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::filesystem::path original = utf8_path(file);
    const std::string stem = path_utf8(original.stem()) + ".unwritten-" + stamp;
    std::filesystem::path beside = original;
    // Never onto a file that is there already: a second run in the same
    // second gets a name of its own.
    std::error_code error;
    for (int n = 1; n == 1 || std::filesystem::exists(beside, error); ++n)
        beside.replace_filename(stem + (n == 1 ? "" : "-" + std::to_string(n)) + path_utf8(original.extension()));
    const std::string name = path_utf8(beside);
    const detail::AppendResult result = detail::append_whole(beside, bytes);
    if (!result.written)
        throw LogWriteError(name + ": " + result.problem);
    return name;
}

}  // namespace tovrin::taskfiles
