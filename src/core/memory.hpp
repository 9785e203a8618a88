// How much memory a setting asks for, checked before anything is allocated: a count times the
// bytes of each, without overflow, against the machine's physical memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

// The machine's physical memory in bytes; none when the system does not tell.
[[nodiscard]] std::optional<std::uint64_t> physical_memory() noexcept;

// Nothing when `count` items of `bytes_each` bytes fit in the machine's memory; otherwise the
// reason, naming the setting: "{setting} = {value} needs {count} {items} of about
// {bytes_each} bytes each, {total} bytes, more than the {memory} bytes of memory of this
// machine" (or "more than 2^64 bytes" when the product overflows).
[[nodiscard]] std::optional<std::string> memory_refusal(std::string_view setting,
                                                        std::uint64_t value,
                                                        std::uint64_t count,
                                                        std::string_view items,
                                                        std::uint64_t bytes_each);

}  // namespace velkor
