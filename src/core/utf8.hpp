// UTF-8 as the Arrow format and Python require it: well-formed sequences only (no overlong
// forms, no surrogates, nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velkor {

// Length of the well-formed sequence starting at text[i] and its code point, or 0 when the
// bytes there are not one.
[[nodiscard]] std::size_t utf8_sequence(std::string_view text, std::size_t i,
                                        std::uint32_t& code) noexcept;

[[nodiscard]] bool is_utf8(std::string_view text) noexcept;

}  // namespace velkor
