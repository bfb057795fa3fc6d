/*
 * Checks how CSV text turns into item rows: how a column gets one type and its text forms, how
 * fields line up with header names, and which message malformed content gives. The parsing tests
 * hand literals to parse_item_list and look cells up by column name in the returned rows, with
 * text_forms gathering a column and error_of turning a thrown ItemListError into its text. Rules
 * with many variants sit in tables of cases run by a single loop or a parameterised test. The last
 * tests go through read_item_list and real files, which they write under a ScratchDir first and
 * then name by relative path.
 */
#include "taskfiles/itemlist.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"
#include "support/utf8_path.hpp"

namespace tovrin::taskfiles {
namespace {

using testing::ScratchDir;

// Seven names, which is where "header has 7" in the expected messages comes from. The line end is
// included, so rows can be appended directly.
constexpr const char* header = "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n";

// The text forms of one column of parsed items, in row order.
std::vector<std::string> text_forms(const std::vector<Item>& items, const std::string& column)
{
    std::vector<std::string> forms;
    for (const Item& item : items)
        forms.push_back(text_form(item.at(column)));
    return forms;
}

// The name "f.csv" only labels the messages; the content comes from the argument. The call inside
// is qualified, so it reaches the support helper and not this function again.
std::string error_of(std::string_view content)
{
    return testing::error_of<ItemListError>([&] { parse_item_list(content, "f.csv"); });
}

// One column as it stands in the CSV, with what parsing must make of it. Cells and forms run in
// parallel, one entry per row.
struct TypingCase {
    // Also becomes part of the test's name through PrintTo and PrintToStringParamName, so it must
    // be unique and hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> cells;  // CSV text of the cells of column x
    // A single value for the whole column, since the type is decided over all cells together and
    // each cell then carries it.
    ColumnType type;
    std::vector<std::string> forms;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TypingCase& c, std::ostream* out)
{
    *out << c.name;
}

// The leading :: picks GoogleTest's namespace; the support helpers are the ones reached through a
// plain testing:: here.
class ColumnTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(ColumnTyping, GivesTypeAndTextForms)
{
    const TypingCase& c = GetParam();
    // A second column keeps a row with an empty x from being a blank line.
    std::string content = "x,y\n";
    // The cells {"2", ""} give "x,y\n2,-\n,-\n", so the second row still has two fields and an
    // empty x.
    for (const std::string& cell : c.cells)
        content += cell + ",-\n";
    const std::vector<Item> items = parse_item_list(content, "f.csv");
    // Stops the test on a wrong row count. With no items at all, the loop over the types would
    // pass without checking anything.
    ASSERT_EQ(items.size(), c.cells.size());
    for (const Item& item : items)
        EXPECT_EQ(item.at("x").type, c.type);
    EXPECT_EQ(text_forms(items, "x"), c.forms);
}

// The spellings that count as an empty cell, the empty string among them. The case below builds
// both its cells and its expected forms from this list, so a new marker needs adding only here.
const std::vector<std::string> markers = {
    "",     "NA",   "N/A",      "n/a", "NULL", "null",   "NaN",     "nan",     "-NaN",
    "-nan", "#N/A", "#N/A N/A", "#NA", "<NA>", "1.#IND", "1.#QNAN", "-1.#IND", "-1.#QNAN"};

// The cases fix how a column is typed. Whole numbers from -2^63 to 2^64-1 stay whole; a point, an
// exponent or an empty cell makes the numbers fractions, so 2 becomes 2.0 and the empty cell nan.
// One cell that fits neither, or a whole number out of range, makes all of it text, kept as
// written: 007 stays 007 beside a12. Truth values need every cell filled, otherwise they are text
// too. Fractions take exponent form from 1e16 upwards and below 0.0001, so 1E-5 shows as 1e-05 but
// 9999999999999998 is written out.
INSTANTIATE_TEST_SUITE_P(
    ItemList, ColumnTyping,
    ::testing::Values(
        TypingCase{"WholeNumbers", {"007", "12", "-3", "+4", "0", "-0"}, ColumnType::whole,
                   {"7", "12", "-3", "4", "0", "0"}},
        TypingCase{"WholeWithBlanksAndQuotes", {" 5 ", "\t6", "\"8\"", "\" 9\""}, ColumnType::whole,
                   {"5", "6", "8", "9"}},
        TypingCase{"WholeAt64BitLimits",
                   {"-9223372036854775808", "18446744073709551615"},
                   ColumnType::whole,
                   {"-9223372036854775808", "18446744073709551615"}},
        TypingCase{"TooLargeIsText", {"18446744073709551616", "1.5"}, ColumnType::text,
                   {"18446744073709551616", "1.5"}},
        TypingCase{"TooNegativeIsText", {"-9223372036854775809", "1"}, ColumnType::text,
                   {"-9223372036854775809", "1"}},
        TypingCase{"PointMakesFractions", {"3", "2.50", "007.50", ".5", "4."}, ColumnType::fraction,
                   {"3.0", "2.5", "7.5", "0.5", "4.0"}},
        TypingCase{"EmptyMakesFractions", {"2", ""}, ColumnType::fraction, {"2.0", "nan"}},
        TypingCase{"EveryMarkerIsEmpty",
                   [] {
                       // A number first: a marker not taken as empty would turn the column to
                       // text, and the type check would fail on every row.
                       std::vector<std::string> cells = {"1"};
                       // Quoted, which shows that quotes do not turn a marker into text. No marker
                       // holds a quote itself, so nothing needs doubling.
                       for (const std::string& m : markers)
                           cells.push_back("\"" + m + "\"");
                       return cells;
                   }(),
                   ColumnType::fraction,
                   [] {
                       // The 1 shows as 1.0 because the empty cells beside it make the column
                       // fractions.
                       std::vector<std::string> forms = {"1.0"};
                       forms.insert(forms.end(), markers.size(), "nan");
                       return forms;
                   }()},
        TypingCase{"AllEmpty", {"", "NA"}, ColumnType::fraction, {"nan", "nan"}},
        TypingCase{"ExponentFormRule",
                   {"1e3", "1e16", "1E-5", "0.0001", "1.5e16", "9999999999999998", "1e100",
                    "123456789012345.6", "0.1", "-0.0", "-2.5e-7"},
                   ColumnType::fraction,
                   {"1000.0", "1e+16", "1e-05", "0.0001", "1.5e+16", "9999999999999998.0", "1e+100",
                    "123456789012345.6", "0.1", "-0.0", "-2.5e-07"}},
        TypingCase{"Infinities", {"inf", "-inf", "+Infinity", "2"}, ColumnType::fraction,
                   {"inf", "-inf", "inf", "2.0"}},
        TypingCase{"OutOfDoubleRange", {"1e999", "-1e999", "1e-999", "-0.0000e-400"},
                   ColumnType::fraction, {"inf", "-inf", "0.0", "-0.0"}},
        TypingCase{"TruthValues", {"true", "FALSE", "True"}, ColumnType::truth,
                   {"True", "False", "True"}},
        TypingCase{"TruthWithEmptyIsText", {"true", ""}, ColumnType::text, {"true", "nan"}},
        TypingCase{"TextAsWritten", {"a12", "b07", "007"}, ColumnType::text, {"a12", "b07", "007"}},
        TypingCase{"TextWithEmpty", {"x", "NULL"}, ColumnType::text, {"x", "nan"}},
        TypingCase{"BlanksOnlyIsText", {" ", "1"}, ColumnType::text, {" ", "1"}},
        TypingCase{"NotNumbers", {"1.2.3", "1e", ".", "+", "0x10", "\"1,5\"", "1 2", "--1"},
                   ColumnType::text, {"1.2.3", "1e", ".", "+", "0x10", "1,5", "1 2", "--1"}}),
    ::testing::PrintToStringParamName());

// In a numeric column the value counts, so 2.0 names choice 2 and 2.5 names none. In a text column
// only the exact digits do: beside an x, "2" names choice 2, but " 2" and "02" do not. Empty cells
// and truth values name no choice, so true is not choice 1.
TEST(ItemList, AnswersNameChoicesByValue)
{
    struct Case {
        const char* column;  // CSV lines of column x
        std::size_t row;
        int choice;
        bool names;
    };
    // With a single column, an empty cell has to be written as a pair of quotes, because a bare
    // empty line would be skipped as blank and the row would vanish.
    const Case cases[] = {
        {"2\n3\n", 0, 2, true},          {"2\n3\n", 0, 1, false},
        {"2\n\"\"\n", 0, 2, true},     {"2\n\"\"\n", 1, 2, false},  // one empty cell
        {"2.0\n3\n", 0, 2, true},        {"2.5\n3\n", 0, 2, false},
        {"2\nx\n", 0, 2, true},          {"\" 2\"\nx\n", 0, 2, false},
        {"02\nx\n", 0, 2, false},        {"NA\nx\n", 0, 2, false},
        {"-2\n3\n", 0, 2, false},        {"true\nfalse\n", 0, 1, false},
    };
    for (const Case& c : cases) {
        const std::vector<Item> items = parse_item_list(std::string("x\n") + c.column, "f.csv");
        EXPECT_EQ(names_choice(items.at(c.row).at("x"), c.choice), c.names)
            << "column " << c.column << " row " << c.row << " choice " << c.choice;
    }
}

// The x in the second row keeps the practice column text, so the mark has to be recognised from
// the cell's own characters. Blanks, leading zeros and a zero fraction are accepted, which lets "
// 1 ", 01 and 1.0 through, but 1e0 is refused although its value is also one.
TEST(ItemList, PracticeCellsMarkPracticeByValueOne)
{
    struct Case {
        const char* cell;
        bool practice;
    };
    const Case cases[] = {
        {"1", true},   {"01", true},   {"1.0", true},  {" 1 ", true},  {"\"1\"", true},
        {"0", false},  {"", false},    {"NA", false},  {"1.5", false}, {"-1", false},
        {"yes", false}, {"true", false}, {"1e0", false}, {"11", false},
    };
    for (const Case& c : cases) {
        const std::vector<Item> items =
            parse_item_list(std::string("itemno,practice\n1,") + c.cell + "\n2,x\n", "f.csv");
        EXPECT_EQ(is_practice_item(items.at(0)), c.practice) << "cell [" << c.cell << "]";
    }
    // A list without a practice column is valid and has no practice items, so the lookup must cope
    // with the missing name.
    EXPECT_FALSE(is_practice_item(parse_item_list("itemno\n1\n", "f.csv").at(0)));
}

TEST(ItemList, ReadsQuotingLineBreaksAndByteOrderMark)
{
    // The first row packs in the quoting rules: a comma inside quotes, a doubled quote for a
    // single one, and a CR LF that belongs to the cell. The last row has no line end and must
    // still be read.
    const std::vector<Item> items = parse_item_list(
        "\xEF\xBB\xBFitemno,wavfile,choice1,choice2,choice3,choice4,ans\r\n"
        "1,\"a,b.wav\",\"say \"\"hi\"\".png\",\"two\r\nlines.png\",\"\",\"\"\"\",2\r\n"
        "2,\"x\ny.wav\",c1.png,c2.png,c3.png,c4.png,\"4\"",
        "f.csv");
    ASSERT_EQ(items.size(), 2u);
    // Found under its plain name, so the byte order mark has not become part of the first column's
    // name.
    EXPECT_EQ(items[0].at("itemno").raw, "1");
    EXPECT_EQ(items[0].at("wavfile").raw, "a,b.wav");
    EXPECT_EQ(items[0].at("choice1").raw, "say \"hi\".png");
    EXPECT_EQ(items[0].at("choice2").raw, "two\r\nlines.png");
    EXPECT_TRUE(items[0].at("choice3").empty);
    // Four quotes in the CSV: the outer two enclose the field and the inner two stand for one
    // quote character.
    EXPECT_EQ(items[0].at("choice4").raw, "\"");
    EXPECT_EQ(items[1].at("wavfile").raw, "x\ny.wav");
    // The quoted 4 is still a number and the column stays whole; as fractions these would read 2.0
    // and 4.0.
    EXPECT_EQ(text_forms(items, "ans"), (std::vector<std::string>{"2", "4"}));
}

TEST(ItemList, FindsColumnsByExactNameInAnyOrder)
{
    // Header names are matched character by character, case and blanks included, unlike number
    // cells, where " 5 " reads as 5. The columns are shuffled so that a lookup by position would
    // give wrong cells.
    const std::vector<Item> items = parse_item_list(
        "ans,note,choice4,choice3, wavfile,choice2,choice1,itemno,Itemno,note\n"
        "3,hello,d.png,c.png,s.wav,b.png,a.png,9,x,again\n",
        "f.csv");
    ASSERT_EQ(items.size(), 1u);
    const Item& item = items[0];
    EXPECT_EQ(text_form(item.at("itemno")), "9");
    EXPECT_EQ(item.at("choice1").raw, "a.png");
    EXPECT_EQ(item.at("choice4").raw, "d.png");
    EXPECT_EQ(text_form(item.at("ans")), "3");
    EXPECT_FALSE(item.contains("wavfile"));  // " wavfile" is another name
    EXPECT_EQ(item.at(" wavfile").raw, "s.wav");
    EXPECT_EQ(item.at("Itemno").raw, "x");
    // A repeated name keeps both columns, the first under its own name.
    EXPECT_EQ(item.at("note").raw, "hello");
    // The later column of the same name gets ".1" added to it, so neither hides the other.
    EXPECT_EQ(item.at("note.1").raw, "again");
}

TEST(ItemList, SkipsBlankLinesAndCountsLinesForErrors)
{
    // Blank lines stand before the header, after it, between rows and inside a quoted cell, with
    // LF and CR LF mixed. Only the ones outside quotes are dropped.
    const std::string content = std::string("\n  \n") + header + "\n" +
                                "1,a.wav,a,b,c,d,1\r\n \t \r\n\r\n" +
                                "2,\"b\n\nc.wav\",a,b,c,d,2\n\n";
    const std::vector<Item> items = parse_item_list(content, "f.csv");
    EXPECT_EQ(text_forms(items, "itemno"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(items[1].at("wavfile").raw, "b\n\nc.wav");
    EXPECT_EQ(error_of(content + "3,c.wav,a,b,c,d,3,extra\n"),
              "f.csv: line 12: too many fields (8, header has 7)");
}

TEST(ItemList, RowWithFewerFieldsHasEmptyCells)
{
    // The second row stops after four of seven fields, leaving choice3, choice4 and ans without
    // text.
    const std::vector<Item> items =
        parse_item_list(std::string(header) + "1,a.wav,a,b,c,d,1\n2,b.wav,a,b\n", "f.csv");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[1].at("choice3").empty);
    EXPECT_EQ(text_form(items[1].at("choice4")), "nan");
    // The missing ans counts as an empty cell when the column is typed, which turns the 1 of the
    // other row into 1.0.
    EXPECT_EQ(text_forms(items, "ans"), (std::vector<std::string>{"1.0", "nan"}));
}

TEST(ItemList, FirstRowWithOneFieldMoreMakesFirstFieldsRowLabels)
{
    // Eight fields stand against seven names because of the closing comma. The first field, 1,
    // becomes the row's label, so itemno holds a.wav, wavfile holds a, and so on up to choice4
    // with 1 and ans with the empty last field.
    const std::vector<Item> trailing_commas = parse_item_list(
        std::string(header) + "1,a.wav,a,b,c,d,1,\n2,b.wav,e,f,g,h,2,\n", "f.csv");
    ASSERT_EQ(trailing_commas.size(), 2u);
    // Every column moves one to the right: itemno gets the sound, ans is empty.
    EXPECT_EQ(trailing_commas[0].at("itemno").raw, "a.wav");
    EXPECT_EQ(trailing_commas[0].at("choice4").raw, "1");
    EXPECT_EQ(text_forms(trailing_commas, "ans"), (std::vector<std::string>{"nan", "nan"}));

    // Once the first row has set labels, a later row may have up to eight fields. The second has
    // seven, a label and six cells, so its ans is empty and the column becomes fractions.
    const std::vector<Item> labelled = parse_item_list(
        std::string(header) + "r1,1,a.wav,a,b,c,d,1\nr2,2,b.wav,e,f,g,h\n", "f.csv");
    EXPECT_EQ(text_forms(labelled, "itemno"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(text_forms(labelled, "ans"), (std::vector<std::string>{"1.0", "nan"}));
    // The label is dropped; it does not turn into a column.
    EXPECT_FALSE(labelled[0].contains("r1"));

    EXPECT_EQ(error_of(std::string(header) + "r1,1,a.wav,a,b,c,d,1\nr2,2,b.wav,e,f,g,h,2,x\n"),
              "f.csv: line 3: too many fields (9, header has 7 after a row label)");
    // Only the first data row decides.
    EXPECT_EQ(error_of(std::string(header) + "1,a.wav,a,b,c,d,1\n2,b.wav,a,b,c,d,2,\n"),
              "f.csv: line 3: too many fields (8, header has 7)");
}

TEST(ItemList, HeaderOnlyGivesNoItems)
{
    // A header without rows is a valid, empty list, unlike content without a header, which is an
    // error. The header's own line end is optional, as the next check shows.
    EXPECT_TRUE(parse_item_list(header, "f.csv").empty());
    EXPECT_TRUE(parse_item_list("\xEF\xBB\xBFx", "f.csv").empty());
}

TEST(ItemList, MalformedContentFailsWithFileLineAndReason)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "f.csv: line 1: no header: the file is empty or holds only blank lines"},
        {"\xEF\xBB\xBF", "f.csv: line 1: no header: the file is empty or holds only blank lines"},
        {"\n \r\n\t\n", "f.csv: line 1: no header: the file is empty or holds only blank lines"},
        {"a,b\n1,2\n1,2,3\n", "f.csv: line 3: too many fields (3, header has 2)"},
        {"a,b\n\"x\ny\",2\n1,2,\n", "f.csv: line 4: too many fields (3, header has 2)"},
        {"a,b\n1,2\n\"1,2\n3,4\n", "f.csv: line 3: a quoted field is not closed"},
        {"a,b\n\"1\"x,2\n", "f.csv: line 2: text after the closing quote of a field"},
        {"a,b\n\"1\" ,2\n", "f.csv: line 2: text after the closing quote of a field"},
        {"a,b\n1,2\n\xFF,3\n", "f.csv: line 3: not valid UTF-8"},
        {"a,b\r\n1,2\r\n\r\n\xC0\xAF,3\n", "f.csv: line 4: not valid UTF-8"},        // overlong '/'
        {"a,b\n\xED\xA0\x80,3\n", "f.csv: line 2: not valid UTF-8"},                 // surrogate
        {"a,b\n\xF4\x90\x80\x80,3\n", "f.csv: line 2: not valid UTF-8"},             // above U+10FFFF
        {"a,b\r\r1,\xE4\xB8", "f.csv: line 3: not valid UTF-8"},                     // cut short, CR ends
        {"a,b\n\"x\n\xE4\xB8\xAD\xE6\x96\x87\x80\"\n", "f.csv: line 3: not valid UTF-8"},
        // An item number is logged as it is; a line break would split its line.
        {"itemno,x\n1,a\n\"2\nEVIL\",b\n",
         "f.csv: line 3: the itemno cell holds a line break, which would split its response line"},
        {"x,itemno\n\n\"a\",\"b\r\"\n",
         "f.csv: line 3: the itemno cell holds a line break, which would split its response line"},
        {"itemno,x\nr,1,\"a\nb\"\nr,\"\n2\",c\n",
         "f.csv: line 4: the itemno cell holds a line break, which would split its response line"},
    };
    for (const auto& [content, message] : cases)
        EXPECT_EQ(error_of(content), message) << content;
}

// GoogleTest builds a new fixture for each test, so each gets its own ScratchDir and no files
// carry over.
class ItemListFile : public ::testing::Test {
protected:
    ScratchDir dir;
    // Item 1 here and items 5 and 6 below never overlap, so the item numbers alone tell which file
    // was read.
    const std::string one_item = std::string(header) + "1,a.wav,a,b,c,d,1\n";
    const std::string two_items = std::string(header) + "5,e.wav,a,b,c,d,2\n6,f.wav,a,b,c,d,3\n";

    static std::string error_of_reading(const std::string& csvfile)
    {
        return testing::error_of<ItemListError>([&] { read_item_list(csvfile); });
    }

#ifdef _WIN32
    // The reason is the system's own error text, and the systems differ in how they refuse to read
    // a folder as a file.
    const std::string folder_reason = "Permission denied";
#else
    const std::string folder_reason = "Is a directory";
#endif
};

TEST_F(ItemListFile, ReadsTheNamedFile)
{
    ScratchDir::write("tovrin.csv", two_items);
    ScratchDir::write("tovrin1.csv", one_item);
    // The name goes through utf8_path because a path built from a narrow string is not read as
    // UTF-8 on every platform.
    ScratchDir::write(utf8_path("lists/項目.csv"), one_item);
    EXPECT_EQ(text_forms(read_item_list("tovrin.csv"), "itemno"), (std::vector<std::string>{"5", "6"}));
    EXPECT_EQ(text_forms(read_item_list("lists/項目.csv"), "itemno"), (std::vector<std::string>{"1"}));
}

TEST_F(ItemListFile, FailsWithTheFileAndTheReason)
{
    ScratchDir::write("tovrin1.csv", one_item);  // no fallback at this level
    // A missing file has its own exception type, so a caller can tell it from an unreadable or
    // malformed one. The next check catches the same failure as an ItemListError.
    EXPECT_THROW(read_item_list("tovrin.csv"), ItemListMissing);
    EXPECT_EQ(error_of_reading("tovrin.csv"), "tovrin.csv: cannot be read: No such file or directory");
    // The first data row has one field, as the header does, so no row label is assumed and the
    // three fields that follow are too many.
    ScratchDir::write("bad.csv", "a\n1\n1,2,3\n");
    EXPECT_EQ(error_of_reading("bad.csv"), "bad.csv: line 3: too many fields (3, header has 1)");
    ScratchDir::write("empty.csv", "");
    EXPECT_EQ(error_of_reading("empty.csv"),
              "empty.csv: line 1: no header: the file is empty or holds only blank lines");
    std::filesystem::create_directory("folder.csv");
    EXPECT_EQ(error_of_reading("folder.csv"), "folder.csv: cannot be read: " + folder_reason);
}

}  // namespace
}  // namespace tovrin::taskfiles
