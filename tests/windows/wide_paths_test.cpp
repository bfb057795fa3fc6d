// Chinese file names open whatever the ANSI code page, since every name goes
// through utf8_path to the wide-character calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/scratch_dir.hpp"
#include "support/utf8_path.hpp"
#include "task/taskstate.hpp"

namespace tovrin::task {
namespace {

using testing::ScratchDir;

// Opens as libsndfile's sf_wchar_open does: CreateFileW with the wide name.
bool opens_through_wide_call(const std::string& utf8_name)
{
    const HANDLE file = CreateFileW(utf8_path(utf8_name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

TEST(WidePaths, ChineseItemListSoundAndPictureNamesOpen)
{
    ScratchDir dir;
    ScratchDir::write(utf8_path("清單/項目.csv"),
                      "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n"
                      "1,圓形.wav,圓形.png,方形.png,三角形.png,聲音/星形.png,1\n");
    for (const char* name : {"picwav/圓形.wav", "pic/圓形.png", "pic/方形.png", "pic/三角形.png",
                             "pic/聲音/星形.png"})
        ScratchDir::write(utf8_path(name), "data");

    TaskSettings settings;
    settings.csvfile = "清單/項目.csv";
    TaskState state("selkar.txt", 1);
    readcsv(settings, state);
    state.picksti();

    // Joined as playback and picture scaling join them.
    const std::string sound = settings.wavpath + "/" + state.sound_file();
    EXPECT_TRUE(opens_through_wide_call(sound)) << sound;
    for (int k = 1; k <= 4; ++k) {
        const std::string picture = settings.picdir + state.picture_file(k);
        EXPECT_TRUE(opens_through_wide_call(picture)) << picture;
    }
    EXPECT_EQ(path_utf8(utf8_path(sound)), sound);
    // What the wide calls avoid: a narrow call reads the UTF-8 bytes in the
    // ANSI code page and misses the file.
    std::FILE* narrow = std::fopen(sound.c_str(), "rb");
    EXPECT_EQ(narrow, nullptr);
    if (narrow != nullptr)
        std::fclose(narrow);
}

}  // namespace
}  // namespace tovrin::task
