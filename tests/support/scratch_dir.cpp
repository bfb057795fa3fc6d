#include "support/scratch_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tovrin::testing {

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

}  // namespace tovrin::testing
