#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tovrin::testing {

// A new, empty folder under the system's temporary folder, named `prefix`
// and a random part, made by this call alone (mkdtemp): never one that
// another process or test already had. Throws std::filesystem_error if it
// cannot be made.
std::filesystem::path fresh_directory(const std::string& prefix);

// A fresh temporary directory that becomes the working directory for the
// lifetime of the object, since the program reads and writes everything
// relative to it. Removed again afterwards.
class ScratchDir {
public:
    ScratchDir()
        : previous_(std::filesystem::current_path())
        , path_(fresh_directory("tovrin-test-"))
    {
        std::filesystem::current_path(path_);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        // Tests may have taken permissions away; give them back so removal works.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `content` byte for byte to `name` (relative), creating folders.
    static void write(const std::filesystem::path& name, std::string_view content)
    {
        if (name.has_parent_path())
            std::filesystem::create_directories(name.parent_path());
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    static std::string read(const std::filesystem::path& name)
    {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace tovrin::testing
