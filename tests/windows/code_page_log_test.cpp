// The response log in the ANSI code page: the lines read back as the same
// text in that code page, with CR LF, and a line that the code page cannot
// hold is refused as a failed write rather than written with '?' in it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"
#include "task/taskstate.hpp"
#include "taskfiles/responselog.hpp"

namespace tovrin::task {
namespace {

using testing::ScratchDir;

constexpr const char* header = "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n";

// Bytes in `code_page`, decoded and written out again as UTF-8.
std::string utf8_from(UINT code_page, const std::string& bytes)
{
    const int size = static_cast<int>(bytes.size());
    const int wide_size =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (wide_size <= 0)
        return "<not valid in code page " + std::to_string(code_page) + ">";
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), wide_size);
    const int utf8_size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(utf8_size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, utf8.data(), utf8_size, nullptr, nullptr);
    return utf8;
}

// A subject ID and an item number that the code page holds, with the bytes
// of the subject line, and a subject ID and an item number that it lacks.
struct CodePageCase {
    std::string id;
    std::string item;
    std::string subject_line_bytes;
    std::string foreign_id;
    std::string foreign_item;
};

const CodePageCase* case_for_this_code_page()
{
    // Big5: 許 ends in the byte of a backslash and 李 in that of '|'.
    static const CodePageCase traditional_chinese{"李四許", "圓形3", "Sub_ID: \xA7\xF5\xA5\x7C\xB3\x5C\r\n",
                                                  "Zoë😀", "星😀"};
    static const CodePageCase western{"Zoë", "café", "Sub_ID: Zo\xEB\r\n", "李四", "圓形3"};
    static const CodePageCase cyrillic{"Иван", "круг3", "Sub_ID: \xC8\xE2\xE0\xED\r\n", "李四", "圓形3"};
    switch (GetACP()) {
    case 950:
        return &traditional_chinese;
    case 1251:
        return &cyrillic;
    case 1252:
        return &western;
    default:
        return nullptr;
    }
}

class CodePageLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = case_for_this_code_page();
        if (c == nullptr)
            GTEST_SKIP() << "no cases for code page " << GetACP();
    }

    // Draws the one item of a list whose itemno is `item` and whose answer is 2.
    void draw(const std::string& item)
    {
        ScratchDir::write("tovrin.csv", std::string(header) + item + ",s.wav,a,b,c,d,2\n");
        readcsv(settings, state);
        state.picksti();
    }

    static std::string log() { return ScratchDir::read("selkar.txt"); }

    ScratchDir dir;
    const CodePageCase* c = nullptr;
    TaskSettings settings;
    TaskState state{"selkar.txt", 1};
};

TEST(CodePage, IsTheOneTheRunAskedFor)
{
    const char* expected = std::getenv("TOVRIN_EXPECTED_CODE_PAGE");
    if (expected == nullptr)
        GTEST_SKIP() << "TOVRIN_EXPECTED_CODE_PAGE is not set";
    EXPECT_EQ(std::to_string(GetACP()), expected);
}

TEST_F(CodePageLog, LinesReadBackAsTheSameTextWithCrLf)
{
    draw(c->item);
    state.setsubno(c->id);
    state.scoreresp(2);
    state.scoreresp(1);
    EXPECT_EQ(state.score, 1);
    const std::string bytes = log();
    EXPECT_EQ(bytes.substr(0, c->subject_line_bytes.size()), c->subject_line_bytes);
    EXPECT_EQ(utf8_from(GetACP(), bytes),
              "Sub_ID: " + c->id + "\r\n" + c->item + ",2,Y\r\n" + c->item + ",1,N\r\n");
}

// A subject ID the code page cannot hold is refused before it is set,
// naming its first such character: every line of that subject would fail.
TEST_F(CodePageLog, SubjectIdTheCodePageCannotHoldIsRefusedBeforeItIsSet)
{
    state.setsubno(c->id);
    const std::string first = c->foreign_id == "Zoë😀" ? "ë" : "李";
    EXPECT_EQ(testing::error_of<TaskError>([&] { state.setsubno(c->foreign_id); }),
              "the subject ID \"" + c->foreign_id + "\" holds \"" + first + "\", which this PC's code page " +
                  std::to_string(GetACP()) +
                  " cannot hold: none of the subject's lines could go into the response log; use characters it "
                  "holds");
    EXPECT_EQ(state.subno, c->id);
    EXPECT_EQ(utf8_from(GetACP(), log()), "Sub_ID: " + c->id + "\r\n");
}

TEST_F(CodePageLog, LineTheCodePageCannotHoldIsRefusedWhole)
{
    ScratchDir::write("selkar.txt", c->subject_line_bytes);
    state.setsubno(c->id);
    const std::string refused = "selkar.txt: cannot be written: the system's code page " +
                                std::to_string(GetACP()) + " cannot represent every character of ";

    // An item number the code page lacks: its response line is refused whole.
    draw(c->foreign_item);
    EXPECT_EQ(testing::error_of<taskfiles::LogWriteError>([&] { state.scoreresp(2); }),
              refused + "\"" + c->foreign_item + ",2,Y\"");
    EXPECT_EQ(state.score, 0);  // nothing scored that the log lacks
    EXPECT_EQ(log(), c->subject_line_bytes + c->subject_line_bytes);
}

}  // namespace
}  // namespace tovrin::task
