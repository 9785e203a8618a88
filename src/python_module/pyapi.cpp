/*
 * Reads each engine's parameter record (Monte Carlo, the one-factor finite-difference grid,
 * Hull-White and Black-Scholes on that grid, and the fixed engine) out of a Python dataset
 * dictionary, stopping at the first problem and returning it as a PyParseError. Each public reader
 * starts with the assets and then takes its section's keys one at a time, checking each value
 * before the next key is read. Sizes that decide an allocation (paths, grid points, local-vol
 * rows) go through memory_refusal before anything is allocated for them. Optional keys go through
 * get_optional and get_or, where only a MissingKey error turns into the default, so a key that is
 * present but malformed still fails. get_hull_white and get_black_scholes call get_fd_1f first, so
 * the grid's errors are reported before those of their own section.
 */
#include "python_module/pyapi.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/memory.hpp"
#include "core/number_format.hpp"
#include "python_module/numpy_api.hpp"
#include "python_module/numpy_arrays.hpp"
#include "python_module/pyasset.hpp"
#include "python_module/pyutils.hpp"
#include "qfd/grid_time.hpp"

namespace velkor::py {
namespace {

// "VOL" of a model's section: a finite number, zero allowed (no diffusion).
std::expected<double, PyParseError> get_volatility(PyObject* section) {
    auto vol = get_typed<double>(section, "VOL");
    if (!vol) return vol;
    // The negated test also refuses NaN, because every comparison with NaN is false; an infinite
    // VOL fails isfinite, and -0.1 fails the sign test.
    if (!(std::isfinite(*vol) && *vol >= 0.0))
        return std::unexpected(PyParseError::InvalidValue{"VOL", format_number(*vol)});
    return vol;
}

// An optional setting: `absent` without the key, else read as a required one is.
template <class T>
std::expected<T, PyParseError> get_optional(PyObject* section, std::string_view key, T absent) {
    auto value = get_typed<T>(section, key);
    // Only a missing key gives the default; a present key of the wrong type keeps its WrongType
    // error.
    if (!value && std::holds_alternative<PyParseError::MissingKey>(value.error().value))
        return absent;
    return value;
}

// The walk's optional refinements: "DAMPING_STEPS" and "KINK_STEPS" (counts, 0 by default)
// and "GEOMETRY" (0 or 1, 0 by default).
std::expected<FdWalkSettings, PyParseError> get_walk_settings(PyObject* fd) {
    // Each count is read before the next, so a bad DAMPING_STEPS is reported even when KINK_STEPS
    // is also bad.
    FdWalkSettings walk;
    auto damping = get_optional<std::size_t>(fd, "DAMPING_STEPS", 0);
    if (!damping) return std::unexpected(std::move(damping.error()));
    walk.damping_steps = *damping;
    auto kink_steps = get_optional<std::size_t>(fd, "KINK_STEPS", 0);
    if (!kink_steps) return std::unexpected(std::move(kink_steps.error()));
    walk.kink_steps = *kink_steps;
    auto geometry = get_optional<std::size_t>(fd, "GEOMETRY", 0);
    if (!geometry) return std::unexpected(std::move(geometry.error()));
    // GEOMETRY acts as a flag stored as a count: 0 and 1 are accepted, and 2 is refused with the
    // text "2".
    if (*geometry > 1)
        return std::unexpected(PyParseError::InvalidValue{"GEOMETRY", std::to_string(*geometry)});
    walk.geometry = *geometry == 1;
    return walk;
}

// What one grid point costs in a valuation: the grid itself, the stepper's three rows and
// factorisation (six vectors), a drift and a discount per point, the present value of a track
// and its work vector, and the grid values of an asset.
constexpr std::uint64_t kBytesPerGridPoint = 89;
// What one path costs at the least: one entry of one vector.
constexpr std::uint64_t kBytesPerPath = sizeof(double);

// A size refused before anything is allocated for it.
std::expected<void, PyParseError> check_memory(std::string_view setting, std::uint64_t value,
                                               std::uint64_t count, std::string_view items,
                                               std::uint64_t bytes_each) {
    // memory_refusal returns a refusal text when count items of bytes_each do not fit; that text
    // becomes a Message error, and no text means the size is accepted.
    if (auto refusal = memory_refusal(setting, value, count, items, bytes_each))
        return std::unexpected(PyParseError::Message{std::move(*refusal)});
    return {};
}

// The value under an optional key: none when absent.
std::expected<std::optional<PyRef>, PyParseError> get_optional(PyObject* dict,
                                                               std::string_view key) {
    // This overload returns the raw object rather than a typed value, which lets callers test for
    // presence before picking a reader such as get_dict.
    auto value = get_any(dict, key);
    if (value) return std::optional<PyRef>(std::move(*value));
    // As in the typed overload, only MissingKey means absent; any other lookup failure is passed
    // on.
    if (std::holds_alternative<PyParseError::MissingKey>(value.error().value))
        return std::optional<PyRef>();
    return std::unexpected(std::move(value.error()));
}

// An optional typed value of section: `fallback` when absent.
template <class T>
std::expected<T, PyParseError> get_or(PyObject* section, std::string_view key, T fallback) {
    // The key is looked up twice, once here to test presence and once more by get_typed to convert
    // the value.
    auto present = get_optional(section, key);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return fallback;
    return get_typed<T>(section, key);
}

// The highest polynomial degree of a regression: the basis grows as degree^regressors.
constexpr std::uint64_t kMaxRegressionDegree = 8;

// {event index: fitted rule}: int keys, one-dimensional float64 arrays.
std::expected<std::unordered_map<EventIndex, ValueVector>, PyParseError> get_coefficients(
    PyObject* section) {
    constexpr std::string_view key = "COEFFICIENTS";
    // A COEFFICIENTS that is not a dictionary fails here, before numpy is loaded.
    auto dict = get_dict(section, key);
    if (!dict) return std::unexpected(std::move(dict.error()));
    // numpy's C API has to be loaded before copy_float64_vector can inspect the arrays.
    if (!ensure_numpy()) return std::unexpected(PyParseError::Python{PythonException::fetch()});
    std::unordered_map<EventIndex, ValueVector> rules;
    PyObject* event = nullptr;
    PyObject* rule = nullptr;
    Py_ssize_t position = 0;
    // PyDict_Next hands out borrowed references, which stay valid while the dictionary is held by
    // dict.
    while (PyDict_Next(dict->get(), &position, &event, &rule)) {
        // A key that to_u64 rejects is reported with to_u64's own text under COEFFICIENTS.
        auto index = to_u64(event);
        if (!index)
            return std::unexpected(PyParseError::WrongType{std::string(key), index.error().text()});
        // An empty result means the value is not a one-dimensional float64 array, and the message
        // names the event index.
        auto values = copy_float64_vector(rule);
        if (!values)
            return std::unexpected(PyParseError::WrongType{
                std::string(key), "the rule of event " + std::to_string(*index) +
                                      " is not a one-dimensional float64 array"});
        // Two keys that convert to the same index leave only the entry visited later.
        rules.insert_or_assign(*index, std::move(*values));
    }
    return rules;
}

// "REGRESSION" of "MC": absent, choices compare each path with its own future.
std::expected<std::optional<RegressionSettings>, PyParseError> get_regression(PyObject* mc) {
    constexpr std::string_view key = "REGRESSION";
    auto present = get_optional(mc, key);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return std::optional<RegressionSettings>();
    // The key is known to be present here, so a value that is not a dictionary fails instead of
    // counting as absent.
    auto section = get_dict(mc, key);
    if (!section) return std::unexpected(std::move(section.error()));
    RegressionSettings settings;
    // The fallback is the degree that RegressionSettings starts with, so a missing DEGREE keeps
    // that default.
    auto degree = get_or<std::uint64_t>(section->get(), "DEGREE", settings.degree);
    if (!degree) return std::unexpected(std::move(degree.error()));
    // Degrees above kMaxRegressionDegree are refused; for example, DEGREE 9 gives InvalidValue
    // with the text "9".
    if (*degree > kMaxRegressionDegree)
        return std::unexpected(PyParseError::InvalidValue{"DEGREE", std::to_string(*degree)});
    settings.degree = static_cast<unsigned>(*degree);
    auto names = get_or<std::vector<std::string>>(section->get(), "REGRESSORS", {});
    if (!names) return std::unexpected(std::move(names.error()));
    settings.regressors = std::move(*names);
    // IN_THE_MONEY defaults to 1 (on), and only 0 or 1 are accepted.
    auto in_the_money = get_or<std::uint64_t>(section->get(), "IN_THE_MONEY", 1);
    if (!in_the_money) return std::unexpected(std::move(in_the_money.error()));
    if (*in_the_money > 1)
        return std::unexpected(
            PyParseError::InvalidValue{"IN_THE_MONEY", std::to_string(*in_the_money)});
    settings.in_the_money = *in_the_money == 1;
    // Coefficients are parsed only when given; otherwise settings.coefficients keeps its default.
    auto given = get_optional(section->get(), "COEFFICIENTS");
    if (!given) return std::unexpected(std::move(given.error()));
    if (*given) {
        auto coefficients = get_coefficients(section->get());
        if (!coefficients) return std::unexpected(std::move(coefficients.error()));
        settings.coefficients = std::move(*coefficients);
    }
    return settings;
}

// "PV_TRACKS" of an engine's section: the track keys whose present values are reported; none
// when absent.
std::expected<std::vector<std::uint64_t>, PyParseError> get_pv_tracks(PyObject* section) {
    constexpr std::string_view key = "PV_TRACKS";
    auto present = get_optional(section, key);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return std::vector<std::uint64_t>();
    // PySequence_Fast accepts a list, a tuple or any other iterable; anything else raises
    // TypeError with the given text, which is fetched into WrongType.
    PyRef sequence =
        PyRef::steal(PySequence_Fast((*present)->get(), "expected a list of track keys"));
    if (!sequence)
        return std::unexpected(
            PyParseError::WrongType{std::string(key), PythonException::fetch().text()});
    std::vector<std::uint64_t> tracks;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    for (Py_ssize_t k = 0; k < count; ++k) {
        // Items keep their order, and duplicates are kept as they are.
        auto track = to_u64(PySequence_Fast_GET_ITEM(sequence.get(), k));
        if (!track)
            return std::unexpected(PyParseError::WrongType{std::string(key), track.error().text()});
        tracks.push_back(*track);
    }
    return tracks;
}

// A float64 array of the section, copied: one-dimensional, or two-dimensional (row after row)
// with its shape.
template <class Array, class Copy>
std::expected<Array, PyParseError> get_array(PyObject* section, std::string_view key,
                                             Copy copy, std::string_view expected) {
    // A missing key is an error here; callers that treat an array as optional test for presence
    // themselves.
    auto value = get_any(section, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!ensure_numpy()) return std::unexpected(PyParseError::Python{PythonException::fetch()});
    // copy returns an empty result when the dimension or dtype does not match, and that case is
    // reported as "expected a <expected> float64 array".
    auto array = copy(value->get());
    if (!array)
        return std::unexpected(PyParseError::WrongType{
            std::string(key), "expected a " + std::string(expected) + " float64 array"});
    return std::move(*array);
}

// "LOCAL_VOL" of "BS": {"TIMES": years, "LOG_SPOTS": ln S nodes, "VOLS": a row of vols per
// time}; none when absent. Its rows on the grid cost as much as the grid itself each.
std::expected<std::optional<LocalVolTable>, PyParseError> get_local_vol(PyObject* bs,
                                                                       std::size_t n_grid) {
    constexpr std::string_view key = "LOCAL_VOL";
    auto present = get_optional(bs, key);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return std::optional<LocalVolTable>();
    // The key is present, so a value that is not a dictionary is an error at this point.
    auto section = get_dict(bs, key);
    if (!section) return std::unexpected(std::move(section.error()));
    auto times = get_array<ValueVector>(section->get(), "TIMES", copy_float64_vector,
                                        "one-dimensional");
    if (!times) return std::unexpected(std::move(times.error()));
    auto log_spots = get_array<ValueVector>(section->get(), "LOG_SPOTS", copy_float64_vector,
                                            "one-dimensional");
    if (!log_spots) return std::unexpected(std::move(log_spots.error()));
    auto vols = get_array<Float64Matrix>(section->get(), "VOLS", copy_float64_matrix,
                                         "two-dimensional");
    if (!vols) return std::unexpected(std::move(vols.error()));
    // For example, 3 TIMES and 5 LOG_SPOTS need VOLS of 3 by 5, and a 5 by 3 array is refused with
    // "3 by 5; got 5 by 3".
    if (vols->rows != times->size() || vols->columns != log_spots->size())
        return std::unexpected(PyParseError::Message{
            "LOCAL_VOL: VOLS must have one row per time and one column per log-spot, " +
            std::to_string(times->size()) + " by " + std::to_string(log_spots->size()) +
            "; got " + std::to_string(vols->rows) + " by " + std::to_string(vols->columns)});
    // One row of variances per time, each spread over the grid: 10 times on a grid of 201 points
    // make 2010 doubles (16080 bytes).
    if (auto fits = check_memory("LOCAL_VOL", times->size(), times->size() * n_grid,
                                 "variances on the grid", sizeof(double));
        !fits)
        return std::unexpected(std::move(fits.error()));
    // create applies its own checks to the three arrays, and its error text is reported with a
    // "LOCAL_VOL: " prefix.
    auto table = LocalVolTable::create(std::move(*times), std::move(*log_spots),
                                       std::move(vols->values));
    if (!table) return std::unexpected(PyParseError::Message{"LOCAL_VOL: " + table.error()});
    return std::optional<LocalVolTable>(std::move(*table));
}

}  // namespace

std::expected<MCParams, PyParseError> get_mc_params(PyObject* dataset) {
    // Assets come first, so their errors are reported before any "MC" key.
    auto assets = create_assets(dataset);
    if (!assets) return std::unexpected(std::move(assets.error()));
    auto mc = get_dict(dataset, "MC");
    if (!mc) return std::unexpected(std::move(mc.error()));
    auto paths = get_typed<std::size_t>(mc->get(), "PATHS");
    if (!paths) return std::unexpected(std::move(paths.error()));
    // Each path costs at least one double: for example, PATHS 1000000 is checked as 8000000 bytes.
    if (auto fits = check_memory("PATHS", *paths, *paths, "paths", kBytesPerPath); !fits)
        return std::unexpected(std::move(fits.error()));
    auto seed = get_typed<std::uint64_t>(mc->get(), "SEED");
    if (!seed) return std::unexpected(std::move(seed.error()));
    // get_flag reads the section's "FLAGS".
    auto flags = get_flag(mc->get());
    if (!flags) return std::unexpected(std::move(flags.error()));
    auto pricing_ts = get_typed<std::int64_t>(dataset, "PRICING_TS");
    if (!pricing_ts) return std::unexpected(std::move(pricing_ts.error()));
    // The optional settings last, so that a dataset without them reads as it always has.
    auto regression = get_regression(mc->get());
    if (!regression) return std::unexpected(std::move(regression.error()));
    auto pv_tracks = get_pv_tracks(mc->get());
    if (!pv_tracks) return std::unexpected(std::move(pv_tracks.error()));
    // COMPACT_STATS defaults to 0, values above 1 are refused, and the value becomes a bool when
    // the record is built.
    auto compact = get_or<std::uint64_t>(mc->get(), "COMPACT_STATS", 0);
    if (!compact) return std::unexpected(std::move(compact.error()));
    if (*compact > 1)
        return std::unexpected(
            PyParseError::InvalidValue{"COMPACT_STATS", std::to_string(*compact)});
    // The fields are filled by position, so this order has to follow MCParams' declaration.
    return MCParams{std::move(*assets),     *paths,
                    *seed,                  *pricing_ts,
                    *flags,                 std::move(*regression),
                    std::move(*pv_tracks),  *compact == 1};
}

std::expected<FD1FParams, PyParseError> get_fd_1f(PyObject* dataset) {
    auto assets = create_assets(dataset);
    if (!assets) return std::unexpected(std::move(assets.error()));
    // Assets are read before "FD", so their errors come first.
    auto fd = get_dict(dataset, "FD");
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto n_x = get_typed<std::size_t>(fd->get(), "N_X");
    if (!n_x) return std::unexpected(std::move(n_x.error()));
    // 2 * n_x + 1 grid points must not wrap around; one point has no spacing.
    if (*n_x == 0 || *n_x > (std::numeric_limits<std::size_t>::max() - 1) / 2)
        return std::unexpected(PyParseError::InvalidValue{"N_X", std::to_string(*n_x)});
    // For example, N_X 100 gives 201 grid points, checked as 201 times 89, or 17889 bytes.
    if (auto fits = check_memory("N_X", *n_x, 2 * *n_x + 1, "grid points", kBytesPerGridPoint);
        !fits)
        return std::unexpected(std::move(fits.error()));
    // MAX_X is checked only after the grid's size has passed the memory check.
    auto max_x = get_typed<double>(fd->get(), "MAX_X");
    if (!max_x) return std::unexpected(std::move(max_x.error()));
    // The grid's half-width: the spacing max_x / n_x must be a positive number.
    if (!(std::isfinite(*max_x) && *max_x > 0.0))
        return std::unexpected(PyParseError::InvalidValue{"MAX_X", format_number(*max_x)});
    auto timestep = get_typed<double>(fd->get(), "TIMESTEP");
    if (!timestep) return std::unexpected(std::move(timestep.error()));
    // The walk moves by whole milliseconds; a shorter (or negative, or NaN) step never advances.
    if (timestep_millis(*timestep) < 1)
        return std::unexpected(PyParseError::InvalidValue{"TIMESTEP", format_number(*timestep)});
    auto flags = get_flag(fd->get());
    if (!flags) return std::unexpected(std::move(flags.error()));
    // The optional walk refinements are read after FLAGS, and each missing one defaults to 0.
    auto walk = get_walk_settings(fd->get());
    if (!walk) return std::unexpected(std::move(walk.error()));
    auto pricing_ts = get_typed<std::int64_t>(dataset, "PRICING_TS");
    if (!pricing_ts) return std::unexpected(std::move(pricing_ts.error()));
    // n_grid is stored as 2 * n_x + 1; get_black_scholes later uses it to size the local-vol
    // memory check.
    return FD1FParams{std::move(*assets), *n_x,        *max_x, 2 * *n_x + 1,
                      *timestep,          *pricing_ts, *flags, *walk};
}

std::expected<HullWhiteCN, PyParseError> get_hull_white(PyObject* dataset) {
    // The grid settings are read and checked completely before "HW" is looked up.
    auto params = get_fd_1f(dataset);
    if (!params) return std::unexpected(std::move(params.error()));
    auto hw = get_dict(dataset, "HW");
    if (!hw) return std::unexpected(std::move(hw.error()));
    auto meanrev = get_typed<double>(hw->get(), "MEANREV");
    if (!meanrev) return std::unexpected(std::move(meanrev.error()));
    // MEANREV may be zero or negative; only NaN and infinities are refused.
    if (!std::isfinite(*meanrev))
        return std::unexpected(PyParseError::InvalidValue{"MEANREV", format_number(*meanrev)});
    auto vol = get_volatility(hw->get());
    if (!vol) return std::unexpected(std::move(vol.error()));
    // Where each step takes the shift's convexity term: "START" (by default) or "MIDPOINT".
    auto shift = get_optional<std::string>(hw->get(), "SHIFT", "START");
    if (!shift) return std::unexpected(std::move(shift.error()));
    // The comparison is case-sensitive, so "midpoint" is refused.
    if (*shift != "START" && *shift != "MIDPOINT")
        return std::unexpected(PyParseError::InvalidValue{"SHIFT", *shift});
    // The last field is true only for "MIDPOINT".
    return HullWhiteCN{std::move(*params), *meanrev, *vol, *shift == "MIDPOINT"};
}

std::expected<BlackScholesCN, PyParseError> get_black_scholes(PyObject* dataset) {
    // As with Hull-White, the grid's errors are reported before those of "BS".
    auto params = get_fd_1f(dataset);
    if (!params) return std::unexpected(std::move(params.error()));
    auto bs = get_dict(dataset, "BS");
    if (!bs) return std::unexpected(std::move(bs.error()));
    auto vol = get_volatility(bs->get());
    if (!vol) return std::unexpected(std::move(vol.error()));
    // ASSET is read as a string and is not checked further here.
    auto asset = get_str(bs->get(), "ASSET");
    if (!asset) return std::unexpected(std::move(asset.error()));
    // LOCAL_VOL is read last and sized against the grid from params, which is why the grid has to
    // be read first.
    auto local_vol = get_local_vol(bs->get(), params->n_grid);
    if (!local_vol) return std::unexpected(std::move(local_vol.error()));
    return BlackScholesCN{std::move(*params), std::move(*asset), *vol, std::move(*local_vol)};
}

std::expected<Fixed, PyParseError> get_fixed(PyObject* dataset) {
    auto assets = create_assets(dataset);
    if (!assets) return std::unexpected(std::move(assets.error()));
    // PRICING_TS is required even when "FIXED" is absent.
    auto pricing_ts = get_typed<std::int64_t>(dataset, "PRICING_TS");
    if (!pricing_ts) return std::unexpected(std::move(pricing_ts.error()));
    std::uint32_t flags = 0;
    std::vector<std::uint64_t> pv_tracks;
    // Any failure of get_dict counts as absence, including a "FIXED" that is not a dictionary, and
    // then flags stay 0 with no tracks.
    if (auto section = get_dict(dataset, "FIXED")) {
        auto read = get_flag(section->get());
        if (!read) return std::unexpected(std::move(read.error()));
        flags = *read;
        // The optional setting last, so that a dataset without it reads as it always has.
        auto tracks = get_pv_tracks(section->get());
        if (!tracks) return std::unexpected(std::move(tracks.error()));
        pv_tracks = std::move(*tracks);
    }
    // Without a usable "FIXED", the record carries flags 0 and an empty track list.
    return Fixed{FixedParams{std::move(*assets), *pricing_ts, flags, std::move(pv_tracks)}};
}

}  // namespace velkor::py
