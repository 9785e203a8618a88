// Numbers the engine tests share: a pricing time and a 365-day year in milliseconds, and NaN.
#pragma once

#include <cstdint>
#include <limits>

namespace velkor {

inline constexpr std::int64_t P = 1'700'000'000'000;
inline constexpr std::int64_t year = 31'536'000'000;
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();

}  // namespace velkor
