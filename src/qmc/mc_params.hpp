// Settings of the Monte Carlo pricer, read from the dataset: the market data, the number of
// paths, the seed (carried only; paths come from the caller's model), the pricing time and
// the statistics flags; then the optional ones: regression exercise, and the tracks whose
// per-path present values are reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "asset/assets.hpp"
#include "qmc/exercise_regression.hpp"

namespace velkor {

struct MCParams {
    Assets assets;
    std::size_t paths;
    std::uint64_t seed;
    std::int64_t pricing_ts;  // milliseconds since the epoch, UTC
    std::uint32_t flags;
    std::optional<RegressionSettings> regression = std::nullopt;
    std::vector<std::uint64_t> pv_tracks = {};
    // Statistics reported compactly (Ledger::keep_compact_records).
    bool compact_stats = false;
};

}  // namespace velkor
