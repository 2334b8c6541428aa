#pragma once

#include <expected>
#include <string>
#include <utility>

namespace lumiplot {

// Every step returns its value or the message that ends the command.
template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> failure(std::string message) {
    return std::unexpected(std::move(message));
}

}  // namespace lumiplot

// Evaluates a Result; on failure returns its message from the enclosing function,
// otherwise yields the value. Uses a GNU statement expression (g++ and clang).
#define LUMIPLOT_TRY(expression)                                                \
    ({                                                                          \
        auto lumiplot_try_result = (expression);                                \
        if (!lumiplot_try_result.has_value())                                   \
            return ::std::unexpected(::std::move(lumiplot_try_result).error()); \
        ::std::move(lumiplot_try_result).value();                               \
    })

// The same for a Status, which carries no value.
#define LUMIPLOT_CHECK(expression)                                                \
    do {                                                                          \
        auto lumiplot_check_result = (expression);                                \
        if (!lumiplot_check_result.has_value())                                   \
            return ::std::unexpected(::std::move(lumiplot_check_result).error()); \
    } while (false)
