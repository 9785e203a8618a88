/*
 * Computes physical memory as the sysconf page count times the page size. Compares a setting's
 * total byte need against it and reports an overflow or an excess as a message naming the setting.
 */
#include "core/memory.hpp"

#include <unistd.h>

namespace velkor {

std::optional<std::uint64_t> physical_memory() noexcept {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 when it cannot give a value; that and 0 both count as unknown.
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    std::uint64_t bytes = 0;
    // An overflowing product counts as unknown instead of wrapping to a small number.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages),
                               static_cast<std::uint64_t>(page_size), &bytes))
        return std::nullopt;
    return bytes;
}

std::optional<std::string> memory_refusal(std::string_view setting, std::uint64_t value,
                                          std::uint64_t count, std::string_view items,
                                          std::uint64_t bytes_each) {
    std::string head = std::string(setting) + " = " + std::to_string(value) + " needs " +
                       std::to_string(count) + " " + std::string(items) + " of about " +
                       std::to_string(bytes_each) + " bytes each, ";
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(count, bytes_each, &total))
        return head + "more than 2^64 bytes";
    const auto memory = physical_memory();
    // Unknown machine memory lets the setting through; only a known, smaller memory refuses it.
    if (!memory || total <= *memory) return std::nullopt;
    return head + std::to_string(total) + " bytes, more than the " + std::to_string(*memory) +
           " bytes of memory of this machine";
}

}  // namespace velkor
