/*
 * Implements MCPy's hooks by calling methods on the caller's model object: advance(t) at each
 * later event time and get_value(name) for named quantities. call_model turns a failed call into
 * an error naming the method and a pending Ctrl-C into Interrupted. Each returned array is copied
 * and must hold 1 or paths entries. The state's per-path discount factors df are compounded by
 * step factors, scaled by a single number, or replaced by the dataset curve's discount factor when
 * the model answers with neither.
 */
#include "python_module/py_call.hpp"
#include "python_module/pymc.hpp"
#include "python_module/call_scope.hpp"

#include <string>

#include "core/utc_time.hpp"
#include "core/vector_ops.hpp"
#include "model/interrupt.hpp"
#include "python_module/numpy_api.hpp"
#include "python_module/numpy_arrays.hpp"
#include "python_module/pyerror.hpp"
#include "python_module/pystats.hpp"

namespace velkor::py {
namespace {

// The message reads "Error in Python method 'advance', caused by" followed by the Python
// exception's text.
std::unexpected<ModelError> method_failed(const char* method) {
    return std::unexpected(to_model_error(PyExecError::Method{method, PythonException::fetch()}));
}

// model.method(argument); a failing lookup or call is the method's error.
std::expected<PyRef, ModelError> call_model(PyObject* model, const char* method,
                                             PyRef argument) {
    // A null argument means building it (the str or float) failed with an error pending, and that
    // is reported as the method's failure.
    if (!argument) return method_failed(method);
    PyRef result = py::call_method(model, method, {argument.get()});
    if (!result) return method_failed(method);
    // A method written in C does not look at signals itself: a pending Ctrl-C is seen here.
    if (!poll_interrupt_now()) return std::unexpected(ModelError::Interrupted{});
    return result;
}

// Vectors of any other length cannot be combined with the valuation's.
std::expected<void, ModelError> check_paths(const ValueVector& values, std::size_t paths,
                                            const char* method, std::string_view name) {
    // One entry is accepted as shared by every path. With 1000 paths, 1000 or 1 values pass, while
    // 999 for 'x' gives "Python method 'get_value' returned 999 values for 'x' where 1 or 1000
    // (one per path) were expected".
    if (values.size() == paths || values.size() == 1) return {};
    std::string text = "Python method '" + std::string(method) + "' returned " +
                       std::to_string(values.size()) + " values";
    // advance passes an empty name, so its message leaves out the "for" part.
    if (!name.empty()) text += " for '" + std::string(name) + "'";
    text += " where 1 or " + std::to_string(paths) + " (one per path) were expected";
    return std::unexpected(ModelError::Message{std::move(text)});
}

std::unexpected<ModelError> numpy_missing() {
    // The failure to load NumPy is reported as a Python error.
    return std::unexpected(to_model_error(PyExecError::Python{PythonException::fetch()}));
}

}  // namespace

std::expected<FwdModelStateGeneric, ModelError> MCPy::create_state_mc(
    const TimeTable& timetable) const {
    // The state's vectors are sized to params.paths.
    FwdModelStateGeneric state = FwdModelStateGeneric::create(timetable, params.paths);
    // With compact_stats, py_save_stats later reports CHOICE_CASHFLOW from these compact records.
    if (params.compact_stats) state.ledger.keep_compact_records();
    return state;
}

std::expected<std::optional<ValueVector>, ModelError> MCPy::get_model_val_mc(
    const FwdModelStateGeneric&, std::string_view name) const {
    // A failed str creation leaves text null, which call_model reports as get_value's failure.
    PyRef text = PyRef::steal(
        PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    auto result = call_model(py_model.get(), "get_value", std::move(text));
    if (!result) return std::unexpected(std::move(result.error()));
    if (!ensure_numpy()) return numpy_missing();
    auto values = copy_float64_vector(result->get());
    // An answer that copy_float64_vector does not take means the model has no such value; this is
    // not an error.
    if (!values) return std::optional<ValueVector>();
    if (auto fits = check_paths(*values, params.paths, "get_value", name); !fits)
        return std::unexpected(std::move(fits.error()));
    return values;
}

std::expected<void, ModelError> MCPy::advance(FwdModelStateGeneric& state, std::int64_t ts) const {
    // The model is told the event time as a year fraction from the pricing time.
    const double t = year_fraction(ts, params.pricing_ts);
    auto result = call_model(py_model.get(), "advance", PyRef::steal(PyFloat_FromDouble(t)));
    if (!result) return std::unexpected(std::move(result.error()));
    if (!ensure_numpy()) return numpy_missing();

    if (auto factors = copy_float64_vector(result->get())) {
        // Step factors of the wrong length are refused before they touch df.
        if (auto fits = check_paths(*factors, params.paths, "advance", {}); !fits)
            return fits;
        // df has 1 or `paths` entries, as have the factors now.
        if (auto compounded = combine_into(state.df, *factors, times); !compounded)
            return std::unexpected(ModelError::Message{
                "Step factors of " + std::to_string(compounded.error().right) +
                " paths cannot compound discount factors of " +
                std::to_string(compounded.error().left) + " paths"});
        // Compounded factors replace nothing else; the base curve is not consulted in this case.
        return {};
    }
    // A plain number scales every path's discount factor alike.
    const double factor = PyFloat_AsDouble(result->get());
    // As in to_array1, -1.0 fails only when an error is also pending.
    if (!(factor == -1.0 && PyErr_Occurred())) {
        scale(state.df, factor);
        return {};
    }
    // Neither factors nor a number: the model leaves discounting to the dataset's curve.
    if (discard_error()) return std::unexpected(ModelError::Interrupted{});
    // When the conversion error was dropped (an interrupt returned above instead), df is replaced,
    // not compounded, by the assets' discount factor at t.
    auto discount = params.assets.discount_factor(t);
    if (!discount) return std::unexpected(ModelError(std::move(discount.error())));
    // That single entry is shared by every path.
    state.df = ValueVector{*discount};
    return {};
}

std::expected<void, ModelError> MCPy::save_engine_stats(Ledger& ledger,
                                                        PyObject* py_state) const {
    // Only the regression fits are saved here.
    return py_save_fits(ledger, py_state);
}

}  // namespace velkor::py
