#include "support/scratch_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

namespace tovrin::testing {

#ifdef _WIN32
// No mkdtemp here; creating the folder is what makes it ours: create_directory
// fails on a name that exists, so a name taken meanwhile is tried again.
std::filesystem::path fresh_directory(const std::string& prefix)
{
    std::random_device entropy;
    for (;;) {
        const auto path = std::filesystem::temp_directory_path() /
                          (prefix + std::to_string(entropy()) + std::to_string(entropy()));
        if (std::filesystem::create_directory(path))
            return path;
    }
}
#else
std::filesystem::path fresh_directory(const std::string& prefix)
{
    const std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        throw std::filesystem::filesystem_error("cannot make a fresh folder", pattern,
                                                std::error_code(errno, std::generic_category()));
    return std::filesystem::path(name.data());
}
#endif

}  // namespace tovrin::testing
