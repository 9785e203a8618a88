#include "python_module/pyasset.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asset/curve_cache.hpp"
#include "core/number_format.hpp"
#include "python_module/pyutils.hpp"

namespace velkor::py {
namespace {

std::unexpected<PyParseError> python_error(PythonException exception) {
    return std::unexpected(PyParseError(PyParseError::Python{std::move(exception)}));
}

// Item i of a tuple, a new reference; a short tuple raises IndexError.
std::expected<PyRef, PythonException> tuple_item(PyObject* tuple, Py_ssize_t i) {
    PyRef item = PyRef::borrow(PyTuple_GetItem(tuple, i));
    if (!item) return std::unexpected(PythonException::fetch());
    return item;
}

// A NaN or infinite rate or forward would quietly turn every value that uses the curve into
// NaN or zero: it is refused, naming the asset and the row.
std::expected<void, PyParseError> check_finite(const std::string& name, const std::string& type,
                                               const ValueVector& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i]))
            return std::unexpected(PyParseError::Message{
                "Asset '" + name + "': the " + type + " value in row " + std::to_string(i) +
                " is " + format_number(values[i]) + ", not a finite number"});
    return {};
}

// How the dataset quotes a curve, from its type text; nothing for an unknown type.
std::optional<CurveQuote> curve_quote(std::string_view type) {
    if (type == "ZERO_RATES") return CurveQuote::ZeroRates;
    if (type == "FORWARDS") return CurveQuote::Forwards;
    return std::nullopt;
}

// The curve of quoted points: Y(t) is r * t for continuously compounded zero rates and the
// logarithm of a forward.
std::expected<AssetLogFwd, PyParseError> build_curve(const std::string& name,
                                                     const std::string& type, CurveQuote quote,
                                                     const CurvePoints& points, FwdBase kind) {
    auto [times, values] = points.columns();
    if (auto finite = check_finite(name, type, values); !finite)
        return std::unexpected(std::move(finite.error()));
    if (quote == CurveQuote::ZeroRates)
        for (std::size_t i = 0; i < values.size(); ++i) values[i] *= times[i];
    else
        for (double& value : values) value = std::log(value);
    auto curve = AssetLogFwd::create(std::move(times), std::move(values), std::move(kind));
    if (!curve) return std::unexpected(std::move(curve.error()));
    return std::move(*curve);
}

// Calls run under the interpreter lock, which serialises every use of the cache.
CurveCache& curve_cache() {
    static CurveCache cache;
    return cache;
}

// One "ASSETS" entry, (type, array, ...), as its curve. The type text is read first but
// judged only once the array has converted.
std::expected<AssetLogFwd, PyParseError> read_entry(const std::string& name, PyObject* entry,
                                                    bool base) {
    if (!PyTuple_Check(entry))
        return python_error(PythonException::type_error(cannot_convert(entry, "PyTuple")));
    auto type_item = tuple_item(entry, 0);
    if (!type_item) return python_error(std::move(type_item.error()));
    auto type = to_text(type_item->get());
    if (!type) return python_error(std::move(type.error()));
    auto data_item = tuple_item(entry, 1);
    if (!data_item) return python_error(std::move(data_item.error()));
    auto points = get_curve_points(data_item->get());
    if (!points) return std::unexpected(std::move(points.error()));

    const auto quote = curve_quote(*type);
    if (!quote) return std::unexpected(PyParseError::Message{"Unknown asset type " + *type});
    if (const AssetLogFwd* cached = curve_cache().find(*quote, base, *points)) return *cached;
    FwdBase kind = base ? FwdBase(FwdBase::Base{}) : FwdBase(FwdBase::InBase{});
    auto curve = build_curve(name, *type, *quote, *points, std::move(kind));
    if (curve) curve_cache().insert(*quote, base, *points, *curve);
    return curve;
}

}  // namespace

std::expected<Assets, PyParseError> create_assets(PyObject* dataset) {
    auto base = get_str(dataset, "BASE");
    if (!base) return std::unexpected(std::move(base.error()));
    auto entries = get_dict(dataset, "ASSETS");
    if (!entries) return std::unexpected(std::move(entries.error()));

    std::vector<NamedCurve> curves;
    curves.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(entries->get())));
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // Nothing below calls the caller's code, so the dictionary cannot change while walked, and
    // its keys are distinct names.
    while (PyDict_Next(entries->get(), &position, &key, &value)) {
        auto name = to_text(key);
        if (!name) return python_error(std::move(name.error()));
        auto curve = read_entry(*name, value, *name == *base);
        if (!curve) return std::unexpected(std::move(curve.error()));
        curves.emplace_back(std::move(*name), std::move(*curve));
    }
    return Assets(std::move(*base), std::move(curves));
}

}  // namespace velkor::py
