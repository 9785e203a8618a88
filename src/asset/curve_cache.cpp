/*
 * Keeps up to kCapacity built curves, each with a copy of the inputs it came from. find scans
 * every entry, comparing quote, base flag and shape first, then the points bit for bit. insert
 * stores the points interleaved in row order, so that a contiguous caller array can be compared
 * with a single memcmp. Once the cache is full, insert overwrites entries in ring order.
 */
#include "asset/curve_cache.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace velkor {

namespace {

// One row: a time double followed by a value double.
constexpr std::size_t kRowBytes = 2 * sizeof(double);

// The points row by row, time then value: a C-ordered array's own layout.
ValueVector interleaved(const CurvePoints& points) {
    auto copy = ValueVector::uninitialized(2 * points.rows);
    for (std::size_t i = 0; i < points.rows; ++i) {
        copy[2 * i] = points.time(i);
        copy[2 * i + 1] = points.value(i);
    }
    return copy;
}

}  // namespace

bool CurveCache::same_points(const Entry& entry, const CurvePoints& points) noexcept {
    if (entry.rows != points.rows) return false;
    // Bits, not values: NaN never equals itself and -0.0 equals 0.0, yet both must match.
    if (points.row_stride == static_cast<std::ptrdiff_t>(kRowBytes) &&
        points.column_stride == static_cast<std::ptrdiff_t>(sizeof(double)))
        return std::memcmp(entry.points.data(), points.base, points.rows * kRowBytes) == 0;
    auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    for (std::size_t i = 0; i < points.rows; ++i)
        if (bits(entry.points[2 * i]) != bits(points.time(i)) ||
            bits(entry.points[2 * i + 1]) != bits(points.value(i)))
            return false;
    return true;
}

const AssetLogFwd* CurveCache::find(CurveQuote quote, bool base, CurveShape shape,
                                    const CurvePoints& points) const {
    for (const Entry& entry : entries_)
        if (entry.quote == quote && entry.base == base && entry.shape == shape &&
            same_points(entry, points))
            return &entry.curve;
    return nullptr;
}

void CurveCache::insert(CurveQuote quote, bool base, CurveShape shape, const CurvePoints& points,
                        const AssetLogFwd& curve) {
    // A curve longer than kMaxPoints is never stored, so find never matches it and it is rebuilt
    // on every call.
    if (points.rows > kMaxPoints) return;
    Entry entry{quote, base, shape, points.rows, interleaved(points), curve};
    // Until the cache is full, entries are appended. After that oldest_ cycles through the slots:
    // the entry at 63 is replaced, then the entry at 0.
    if (entries_.size() < kCapacity) {
        entries_.push_back(std::move(entry));
        return;
    }
    entries_[oldest_] = std::move(entry);
    oldest_ = (oldest_ + 1) % kCapacity;
}

}  // namespace velkor
