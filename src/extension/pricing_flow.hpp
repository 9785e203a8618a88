// The flow shared by the four pricing functions, after their arguments are checked:
// compile the timetable, read the engine's parameters, value, price, report statistics.
// Each step's failure ends the call with its exception; steps run in this order so a bad
// timetable is reported before a bad dataset.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "arrow/record_batch.hpp"
#include "extension/call_guard.hpp"
#include "model/interrupt.hpp"
#include "model/pricing_model.hpp"
#include "python_module/pyerror.hpp"
#include "python_module/pystats.hpp"
#include "python_module/pyunit.hpp"

namespace velkor::extension {

template <class Error>
Outcome failed(const Error& error) {
    return std::unexpected(py::to_exception(error));
}

// The checked arguments of a pricing function.
struct PricingArguments {
    // Shared with the batch kept for the next call, when the dataset asks for it.
    std::shared_ptr<const arrow::RecordBatch> events;
    PyObject* py_state;
    PyObject* dataset;
    PyObject* expressions;
};

// The engine is the parameter record itself (the deterministic and grid models) or built
// from it and py_state (the Monte Carlo model).
inline constexpr auto engine_is_parameters = [](auto&& parameters, PyObject*) {
    return std::move(parameters);
};

template <class ReadParameters, class BuildEngine = decltype(engine_is_parameters)>
Outcome run_pricing(PricingArguments& arguments, ReadParameters read_parameters,
                    BuildEngine build_engine = engine_is_parameters) {
    // Dropped on return, before the caller releases the batch it reads.
    auto timetable = py::create_timetable(*arguments.events, arguments.expressions);
    if (!timetable) return failed(timetable.error());
    auto parameters = read_parameters(arguments.dataset);
    if (!parameters) return failed(parameters.error());
    const auto engine = build_engine(std::move(*parameters), arguments.py_state);
    static_assert(PricingModel<std::decay_t<decltype(engine)>>);
    auto ledger = engine.calculate(*timetable);
    if (!ledger) return failed(ledger.error());
    auto price = engine.price(*ledger);
    if (!price) return failed(price.error());
    // Statistics go out only once the price is known, and not after an interrupt.
    if (auto polled = poll_interrupt_now(); !polled) return failed(polled.error());
    if (auto saved = py::py_save_stats(engine.flags(), *ledger, arguments.py_state); !saved)
        return failed(saved.error());
    if constexpr (requires { engine.pv_tracks(); })
        if (auto saved = py::py_save_pv_tracks(engine.pv_tracks(), *ledger, arguments.py_state);
            !saved)
            return failed(saved.error());
    if constexpr (requires { engine.save_engine_stats(*ledger, arguments.py_state); })
        if (auto saved = engine.save_engine_stats(*ledger, arguments.py_state); !saved)
            return failed(saved.error());
    // A grid reports where it stood when its settings ask for it.
    if constexpr (requires { engine.geometry(); })
        if (const auto& geometry = engine.geometry())
            if (auto saved = py::save_grid_geometry(*geometry, arguments.py_state); !saved)
                return failed(saved.error());
    py::PyRef result = py::PyRef::steal(PyFloat_FromDouble(*price));
    if (!result) return std::unexpected(py::PythonException::fetch());
    return result;
}

}  // namespace velkor::extension
