#include "python_module/pyasset.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
                                                     const CurvePoints& points, FwdBase kind,
                                                     CurveShape shape) {
    auto [times, values] = points.columns();
    if (auto finite = check_finite(name, type, values); !finite)
        return std::unexpected(std::move(finite.error()));
    if (quote == CurveQuote::ZeroRates)
        for (std::size_t i = 0; i < values.size(); ++i) values[i] *= times[i];
    else
        for (double& value : values) value = std::log(value);
    auto curve =
        AssetLogFwd::create(std::move(times), std::move(values), std::move(kind), shape);
    if (!curve) return std::unexpected(std::move(curve.error()));
    return std::move(*curve);
}

// The optional shape settings: "INTERPOLATION" and "EXTRAPOLATION", each {asset name: text},
// borrowed from the dataset; null where absent.
struct ShapeSettings {
    PyObject* interpolation = nullptr;
    PyObject* extrapolation = nullptr;
};

// The dict under key, or null when the key is absent.
std::expected<PyObject*, PyParseError> optional_dict(PyObject* dataset, std::string_view key) {
    auto value = get_dict(dataset, key);
    if (value) return value->get();  // borrowed: the dataset holds it for the call
    if (std::holds_alternative<PyParseError::MissingKey>(value.error().value)) return nullptr;
    return std::unexpected(std::move(value.error()));
}

// Every name a setting gives must have a curve: a misspelt name would silently change nothing.
std::expected<void, PyParseError> check_names(PyObject* settings, std::string_view key,
                                              PyObject* entries) {
    if (settings == nullptr) return {};
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(settings, &position, &name, &value)) {
        auto text = to_text(name);
        if (!text) return python_error(std::move(text.error()));
        const int found = PyDict_Contains(entries, name);
        if (found < 0) return python_error(PythonException::fetch());
        if (found == 0)
            return std::unexpected(PyParseError::Message{
                std::string(key) + " names asset '" + *text + "', which has no entry in ASSETS"});
    }
    return {};
}

std::expected<ShapeSettings, PyParseError> read_shape_settings(PyObject* dataset,
                                                               PyObject* entries) {
    ShapeSettings settings;
    auto interpolation = optional_dict(dataset, "INTERPOLATION");
    if (!interpolation) return std::unexpected(std::move(interpolation.error()));
    auto extrapolation = optional_dict(dataset, "EXTRAPOLATION");
    if (!extrapolation) return std::unexpected(std::move(extrapolation.error()));
    settings.interpolation = *interpolation;
    settings.extrapolation = *extrapolation;
    if (auto names = check_names(settings.interpolation, "INTERPOLATION", entries); !names)
        return std::unexpected(std::move(names.error()));
    if (auto names = check_names(settings.extrapolation, "EXTRAPOLATION", entries); !names)
        return std::unexpected(std::move(names.error()));
    return settings;
}

// A setting's choices: its texts and what each stands for, the first being the default.
template <class Choice>
struct Choices {
    std::string_view setting;  // "interpolation", as the message names it
    std::array<std::pair<std::string_view, Choice>, 3> names;
    std::size_t count;
};

constexpr Choices<Interpolation> kInterpolations{
    "interpolation",
    {{{"LINEAR", Interpolation::Linear},
      {"LINEAR_ZERO", Interpolation::LinearZero},
      {"NATURAL_CUBIC", Interpolation::NaturalCubic}}},
    3};
constexpr Choices<Extrapolation> kExtrapolations{
    "extrapolation",
    {{{"NONE", Extrapolation::None}, {"FLAT_FORWARD", Extrapolation::FlatForward}, {}}},
    2};

// The choice a setting ({asset name: text}, or null) gives the named asset: its default when
// the setting is absent or does not name it.
template <class Choice>
std::expected<Choice, PyParseError> setting_choice(PyObject* settings, PyObject* key,
                                                   const std::string& name,
                                                   const Choices<Choice>& choices) {
    if (settings == nullptr) return choices.names[0].second;
    PyObject* value = PyDict_GetItemWithError(settings, key);
    if (value == nullptr) {
        if (PyErr_Occurred()) return python_error(PythonException::fetch());
        return choices.names[0].second;
    }
    auto text = to_text(value);
    if (!text) return python_error(std::move(text.error()));
    std::string expected;
    for (std::size_t i = 0; i < choices.count; ++i) {
        if (*text == choices.names[i].first) return choices.names[i].second;
        expected += (i == 0 ? "" : i + 1 == choices.count ? " or " : ", ");
        expected += choices.names[i].first;
    }
    return std::unexpected(PyParseError::Message{"Unknown " + std::string(choices.setting) + " " +
                                                 *text + " for asset '" + name +
                                                 "', expected " + expected});
}

// The shape of the named asset's curve: the engine's own unless a setting names another.
std::expected<CurveShape, PyParseError> curve_shape(const ShapeSettings& settings,
                                                    PyObject* key, const std::string& name) {
    auto interpolation = setting_choice(settings.interpolation, key, name, kInterpolations);
    if (!interpolation) return std::unexpected(std::move(interpolation.error()));
    auto extrapolation = setting_choice(settings.extrapolation, key, name, kExtrapolations);
    if (!extrapolation) return std::unexpected(std::move(extrapolation.error()));
    return CurveShape{*interpolation, *extrapolation};
}

// Calls run under the interpreter lock, which serialises every use of the cache.
CurveCache& curve_cache() {
    static CurveCache cache;
    return cache;
}

// One "ASSETS" entry, (type, array, ...), as its curve. The type text is read first but
// judged only once the array has converted.
std::expected<AssetLogFwd, PyParseError> read_entry(const std::string& name, PyObject* entry,
                                                    bool base, const ShapeSettings& settings,
                                                    PyObject* key) {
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
    auto shape = curve_shape(settings, key, name);
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (const AssetLogFwd* cached = curve_cache().find(*quote, base, *shape, *points))
        return *cached;
    FwdBase kind = base ? FwdBase(FwdBase::Base{}) : FwdBase(FwdBase::InBase{});
    auto curve = build_curve(name, *type, *quote, *points, std::move(kind), *shape);
    if (curve) curve_cache().insert(*quote, base, *shape, *points, *curve);
    return curve;
}

}  // namespace

std::expected<Assets, PyParseError> create_assets(PyObject* dataset) {
    auto base = get_str(dataset, "BASE");
    if (!base) return std::unexpected(std::move(base.error()));
    auto entries = get_dict(dataset, "ASSETS");
    if (!entries) return std::unexpected(std::move(entries.error()));
    auto settings = read_shape_settings(dataset, entries->get());
    if (!settings) return std::unexpected(std::move(settings.error()));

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
        auto curve = read_entry(*name, value, *name == *base, *settings, key);
        if (!curve) return std::unexpected(std::move(curve.error()));
        curves.emplace_back(std::move(*name), std::move(*curve));
    }
    return Assets(std::move(*base), std::move(curves));
}

}  // namespace velkor::py
