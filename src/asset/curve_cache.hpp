// Curves built from recent inputs. A book priced again and again against one market (a batch,
// a risk run, a small contract in a loop) takes each curve's logarithms and slopes once. An
// entry is found only by its whole input, bit for bit, so a hit is exactly what building again
// would give. Not synchronised: its owner serialises the calls.
#pragma once

#include <cstddef>
#include <vector>

#include "asset/curve_points.hpp"
#include "asset/curve_shape.hpp"
#include "asset/forward.hpp"

namespace velkor {

// How a dataset gives a curve's values.
enum class CurveQuote { ZeroRates, Forwards };

class CurveCache {
public:
    // The curve built earlier from exactly these points, quote, kind and shape, or null.
    [[nodiscard]] const AssetLogFwd* find(CurveQuote quote, bool base, CurveShape shape,
                                          const CurvePoints& points) const;

    // Keeps a copy of a curve built from these points; the oldest entry makes room once full.
    void insert(CurveQuote quote, bool base, CurveShape shape, const CurvePoints& points,
                const AssetLogFwd& curve);

private:
    struct Entry {
        CurveQuote quote;
        bool base;
        CurveShape shape;
        std::size_t rows;
        ValueVector points;  // time, value, time, value, ...
        AssetLogFwd curve;
    };
    [[nodiscard]] static bool same_points(const Entry& entry, const CurvePoints& points) noexcept;

    // A market holds tens of curves, and a longer curve is cheap to build next to the work
    // it is used in. An entry keeps about 40 bytes per point, so the cache holds at most
    // about 10 MB.
    static constexpr std::size_t kCapacity = 64;
    static constexpr std::size_t kMaxPoints = 4096;

    std::vector<Entry> entries_;
    std::size_t oldest_ = 0;  // the entry replaced next once the cache is full
};

}  // namespace velkor
