// libFuzzer entry for the item list reader: any bytes must either load or
// fail with ItemListError, and the loaded cells must keep their promises.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "taskfiles/itemlist.hpp"

namespace {

using tovrin::taskfiles::Cell;
using tovrin::taskfiles::ColumnType;
using tovrin::taskfiles::Item;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The text form of a fraction reads back as the very same double.
void check_fraction(const Cell& cell)
{
    const std::string form = tovrin::taskfiles::text_form(cell);
    if (cell.empty || std::isnan(cell.fraction)) {
        require(form == "nan");
        return;
    }
    if (std::isinf(cell.fraction)) {
        require(form == (cell.fraction > 0 ? "inf" : "-inf"));
        return;
    }
    double back = 0.0;
    const auto [end, error] = std::from_chars(form.data(), form.data() + form.size(), back);
    require(error == std::errc() && end == form.data() + form.size());
    require(back == cell.fraction && std::signbit(back) == std::signbit(cell.fraction));
    require(form.find_first_of(".e") != std::string::npos);
}

void check_cell(const Cell& cell, ColumnType column_type)
{
    require(cell.type == column_type);
    if (cell.type == ColumnType::fraction)
        check_fraction(cell);
    for (int k = 1; k <= 4; ++k) {
        const bool names = tovrin::taskfiles::names_choice(cell, k);
        if (cell.type == ColumnType::fraction)
            require(names == (cell.fraction == k));
        if (cell.type == ColumnType::whole)
            require(names == (!cell.negative && cell.magnitude == static_cast<std::uint64_t>(k)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    try {
        const auto items = tovrin::taskfiles::parse_item_list(content, "fuzz.csv");
        for (const Item& item : items) {
            require(item.size() == items.front().size());
            for (const auto& [name, cell] : item)
                check_cell(cell, items.front().at(name).type);
        }
    } catch (const tovrin::taskfiles::ItemListError&) {
        // A rejected file is a correct answer.
    }
    return 0;
}
