// What a Windows code page holds of a text, as a PC set to it writes the
// response log: the first character it lacks, or nothing. On Windows,
// Windows's own conversion decides; elsewhere glibc's tables of the same
// code pages, which must agree with it on these.
#include "taskfiles/responselog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovrin::taskfiles {
namespace {

struct CodePageCase {
    unsigned code_page = 0;
    std::string text;
    std::optional<std::string> first_lacking;
};

TEST(CodePages, NameTheFirstCharacterTheyCannotHold)
{
    const std::vector<CodePageCase> cases{
        {1251, "Иван Петров 3", std::nullopt},
        {1251, "Zoë Иван", "ë"},
        {1251, "Иван 李", "李"},
        {932, "山田はなこ", std::nullopt},
        {932, "山田 Zoë", "ë"},             // not its look-alike e
        {950, "李四許", std::nullopt},
        {950, "星😀", "😀"},
        {950, "Zoë", "ë"},
        {1252, "Zoë café", std::nullopt},
        {1252, "café 圓形", "圓"},
        {1253, "Ωμέγα", std::nullopt},
        {1253, "Ωμέγα Ж", "Ж"},
        {65001, "Zoë 李 Ж 😀", std::nullopt},   // UTF-8 holds them all
        {1251, "plain ASCII, 1-2", std::nullopt},
    };
    for (const CodePageCase& c : cases) {
        SCOPED_TRACE("code page " + std::to_string(c.code_page) + ": " + c.text);
        const std::optional<Unloggable> lacking = unloggable_character(c.text, c.code_page);
        ASSERT_EQ(lacking.has_value(), c.first_lacking.has_value());
        if (lacking) {
            EXPECT_EQ(lacking->character, *c.first_lacking);
            EXPECT_EQ(lacking->code_page, c.code_page);
        }
    }
}

}  // namespace
}  // namespace tovrin::taskfiles
