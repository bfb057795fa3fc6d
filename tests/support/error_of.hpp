#pragma once

#include <functional>
#include <string>

namespace tovrin::testing {

// The message of the `Error` that `action` throws, or "no error".
template <typename Error>
std::string error_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace tovrin::testing
