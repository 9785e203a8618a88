/*
 * Implements the Python entry points with the vectorcall signature. Each one runs its work inside
 * guard_call, binds arguments by name, converts them in parameter order and hands off to the
 * pricing or backtest flow. The four pricing functions share pricing_call and differ only in the
 * callables they forward to run_pricing. The two backtests check their own arguments and first
 * compile a timetable from the imported events batch. Failures are returned as values, so
 * guard_call raises them only after the body's imports are released.
 */
#include "extension/entry_functions.hpp"

#include <array>
#include <string>

#include "extension/backtest_flow.hpp"
#include "extension/call_guard.hpp"
#include "extension/pricing_flow.hpp"
#include "python_module/arguments.hpp"
#include "python_module/kept_batch.hpp"
#include "python_module/pyapi.hpp"
#include "python_module/pyarrow_import.hpp"
#include "python_module/pymc.hpp"
#include "python_module/pyunit.hpp"

namespace velkor::extension {
namespace {

using py::PythonException;

// Shortens each early return; the unexpected converts to the Outcome's error type.
std::unexpected<PythonException> fail_with(PythonException error) {
    return std::unexpected(std::move(error));
}

// bind_arguments maps positional arguments in this order, and pricing_arguments destructures the
// bound result in the same order.
constexpr std::array<const char*, 4> kPricingParameters = {"events_rb", "py_state", "dataset",
                                                           "expressions"};

std::expected<arrow::RecordBatch, PythonException> events_argument(PyObject* value) {
    auto batch = py::import_record_batch(value);
    // The import failure is relabelled with the parameter name, so the message says which argument
    // was wrong.
    if (!batch) return std::unexpected(py::argument_error("events_rb", std::move(batch.error())));
    return batch;
}

std::expected<py::SharedBatch, PythonException> pricing_events_argument(PyObject* value,
                                                                        PyObject* dataset) {
    // keeps_events receives the raw dataset object before dataset is checked to be a dict below.
    auto batch = py::shared_record_batch(value, py::keeps_events(dataset));
    if (!batch) return std::unexpected(py::argument_error("events_rb", std::move(batch.error())));
    return batch;
}

// Binding, then conversion in parameter order; the first failure ends the call.
std::expected<PricingArguments, PythonException> pricing_arguments(const char* function,
                                                                   PyObject* const* args,
                                                                   Py_ssize_t nargs,
                                                                   PyObject* kwnames) {
    auto bound = py::bind_arguments(function, kPricingParameters, args, nargs, kwnames);
    if (!bound) return std::unexpected(std::move(bound.error()));
    const auto& [events_rb, py_state, dataset, expressions] = *bound;
    auto events = pricing_events_argument(events_rb, dataset);
    if (!events) return std::unexpected(std::move(events.error()));
    auto dataset_dict = py::dict_argument("dataset", dataset);
    if (!dataset_dict) return std::unexpected(std::move(dataset_dict.error()));
    auto expressions_dict = py::dict_argument("expressions", expressions);
    if (!expressions_dict) return std::unexpected(std::move(expressions_dict.error()));
    // py_state is passed on without any check here.
    return PricingArguments{std::move(*events), py_state, *dataset_dict, *expressions_dict};
}

// Flow holds the model-specific callables, taken by value and passed on to run_pricing.
template <class... Flow>
PyObject* pricing_call(const char* function, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames, Flow... flow) {
    // The lambda captures by reference; it runs inside guard_call before pricing_call returns, so
    // the captured arguments stay valid.
    return guard_call([&]() -> Outcome {
        auto arguments = pricing_arguments(function, args, nargs, kwnames);
        if (!arguments) return fail_with(std::move(arguments.error()));
        return run_pricing(*arguments, flow...);
    });
}

}  // namespace

PyObject* mc_price(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Besides the parameter reader, mc_price passes a second callable that builds MCPy from the
    // moved parameters and py_state; the other pricing functions pass only one.
    return pricing_call("mc_price", args, nargs, kwnames, py::get_mc_params,
                        [](MCParams&& parameters, PyObject* py_state) {
                            return py::MCPy(std::move(parameters), py_state);
                        });
}

PyObject* fixed_price(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return pricing_call("fixed_price", args, nargs, kwnames, py::get_fixed);
}

PyObject* fd_hullwhite_price(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    return pricing_call("fd_hullwhite_price", args, nargs, kwnames, py::get_hull_white);
}

PyObject* fd_blackscholes_price(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    return pricing_call("fd_blackscholes_price", args, nargs, kwnames, py::get_black_scholes);
}

PyObject* backtest_csv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&]() -> Outcome {
        // The names fix both the positional order and the keywords. _filename is checked to be a
        // str but is not used afterwards here.
        constexpr std::array<const char*, 5> names = {"events_rb", "py_state", "_filename",
                                                      "base", "expressions"};
        auto bound = py::bind_arguments("backtest_csv", names, args, nargs, kwnames);
        if (!bound) return fail_with(std::move(bound.error()));
        const auto& [events_rb, py_state, filename, base, expressions] = *bound;
        auto events = events_argument(events_rb);
        if (!events) return fail_with(std::move(events.error()));
        // The checks run as events, _filename, base, expressions, and the first failure is the one
        // reported.
        if (auto checked = py::str_argument("_filename", filename); !checked)
            return fail_with(std::move(checked.error()));
        if (auto checked = py::str_argument("base", base); !checked)
            return fail_with(std::move(checked.error()));
        if (auto checked = py::dict_argument("expressions", expressions); !checked)
            return fail_with(std::move(checked.error()));
        // Declared after the batch, so it goes away first.
        auto timetable = py::create_timetable(*events, expressions);
        // Timetable errors are engine errors and go through to_exception, unlike argument errors,
        // which are already Python exceptions.
        if (!timetable) return fail_with(py::to_exception(timetable.error()));
        // base has already been checked to be a str, which base_name in the flow expects.
        return run_backtest_csv(*timetable, py_state, base);
    });
}

PyObject* backtest_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_call([&]() -> Outcome {
        // Unlike backtest_csv, expressions comes before base here, and the checks below follow
        // that order.
        constexpr std::array<const char*, 4> names = {"events_rb", "py_state", "expressions",
                                                      "base"};
        auto bound = py::bind_arguments("backtest_py", names, args, nargs, kwnames);
        if (!bound) return fail_with(std::move(bound.error()));
        const auto& [events_rb, py_state, expressions, base] = *bound;
        auto events = events_argument(events_rb);
        if (!events) return fail_with(std::move(events.error()));
        if (auto checked = py::dict_argument("expressions", expressions); !checked)
            return fail_with(std::move(checked.error()));
        if (auto checked = py::str_argument("base", base); !checked)
            return fail_with(std::move(checked.error()));
        // Declared after the batch, so it goes away first.
        auto timetable = py::create_timetable(*events, expressions);
        if (!timetable) return fail_with(py::to_exception(timetable.error()));
        return run_backtest_py(*timetable, py_state, base);
    });
}

}  // namespace velkor::extension
