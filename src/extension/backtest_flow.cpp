/*
 * Turns the base name into UTF-8 and builds a Historic model that owns the chosen series. It then
 * replays the timetable into a ledger and saves the ledger's cashflows through py_state. The two
 * entry points differ only in the series they hand to run_backtest. Each step that fails returns
 * its Python exception, and no later step runs.
 */
#include "extension/backtest_flow.hpp"

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "hist/historic.hpp"
#include "model/interrupt.hpp"
#include "hist/tsdata_csv.hpp"
#include "python_module/pyerror.hpp"
#include "python_module/pystats.hpp"
#include "python_module/pytsdata.hpp"

namespace velkor::extension {
namespace {

// The base currency's name as the assets are named: UTF-8 text.
std::expected<std::string, py::PythonException> base_name(PyObject* base) {
    Py_ssize_t size = 0;
    // The name is copied into a std::string so it does not depend on the str's buffer; the size
    // keeps any embedded NUL.
    const char* text = PyUnicode_AsUTF8AndSize(base, &size);
    // Encoding fails for a str holding lone surrogates; the pending error becomes the result.
    if (text == nullptr) return std::unexpected(py::PythonException::fetch());
    return std::string(text, static_cast<std::size_t>(size));
}

Outcome run_backtest(const TimeTable& timetable, PyObject* py_state,
                     std::unique_ptr<TsData> series) {
    // The model takes ownership of the series, so the series lives exactly as long as the replay
    // needs it.
    const Historic model(std::move(series));
    auto ledger = model.calculate(timetable);
    if (!ledger) return std::unexpected(py::to_exception(ledger.error()));
    // Nothing is reported after an interrupt.
    if (auto polled = poll_interrupt_now(); !polled)
        return std::unexpected(py::to_exception(polled.error()));
    if (auto reported = py::save_backtest_cashflow(*ledger, py_state); !reported)
        return std::unexpected(std::move(reported.error()));
    return py::PyRef::borrow(Py_None);
}

}  // namespace

Outcome run_backtest_csv(const TimeTable& timetable, PyObject* py_state, PyObject* base) {
    auto name = base_name(base);
    if (!name) return std::unexpected(std::move(name.error()));
    return run_backtest(timetable, py_state, std::make_unique<TsDataCSV>(std::move(*name)));
}

Outcome run_backtest_py(const TimeTable& timetable, PyObject* py_state, PyObject* base) {
    auto name = base_name(base);
    if (!name) return std::unexpected(std::move(name.error()));
    return run_backtest(timetable, py_state,
                        std::make_unique<py::TsDataPy>(std::move(*name), py_state));
}

}  // namespace velkor::extension
