/*
 * Derives the limit on memory held by simultaneous decodings from what the operating system
 * reports.
 */
#include "parallel.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tovrin::check {
namespace {

// The computer's memory in bytes; 0 where it cannot be told.
std::uint64_t physical_memory()
{
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                                       : 0;
#endif
}

}  // namespace

std::uint64_t decoding_budget()
{
    constexpr std::uint64_t most = std::uint64_t{1} << 30;
    const std::uint64_t memory = physical_memory();
    // Unknown memory gets the whole cap, since a quarter of 0 would leave no budget. With 2 GiB
    // the quarter, 512 MiB, wins.
    return memory == 0 ? most : std::min(most, memory / 4);
}

}  // namespace tovrin::check
