/*
 * Hands the ledger's results to the caller's state object through set_stat, one key per report:
 * PV_VEC, CHOICES, CASHFLOW, CHOICE_CASHFLOW, PV_TRACKS, REGRESSION and GRID, plus a backtest
 * CASHFLOW made of Arrow batches. Vectors become NumPy arrays via take_into_array and are nested
 * in dicts under integer keys. Most failures while building a report drop the failing piece and
 * carry on; only an error that discard_error reports as having to reach the caller stops the work,
 * as Interrupted. Records taken from the ledger with take_ calls are moved out into the reports.
 */
#include "python_module/py_call.hpp"
#include "python_module/pystats.hpp"
#include "python_module/call_scope.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "arrow/batch_builder.hpp"
#include "python_module/numpy_api.hpp"
#include "python_module/numpy_arrays.hpp"
#include "python_module/pyarrow_export.hpp"
#include "python_module/pyerror.hpp"

namespace velkor::py {
namespace {

// py_state.set_stat(key, value), whatever it does or fails to do, unless what it raised must
// reach the caller: then the call stops.
std::expected<void, ModelError> set_stat(PyObject* py_state, const char* key, PyObject* value) {
    // A failed key string leaves key_text null, and the call is then skipped below.
    PyRef key_text = PyRef::steal(PyUnicode_FromString(key));
    // With a null value or key the call is skipped and result stays null, so a pending creation
    // error is handled like a failed call.
    PyRef result = value == nullptr || !key_text
                       ? PyRef()
                       : call_method(py_state, "set_stat", {key_text.get(), value});
    // discard_error returns true only for an error that must stop the call, and that becomes
    // Interrupted; anything else is dropped and the report is simply missing.
    if (!result && discard_error()) return std::unexpected(ModelError::Interrupted{});
    return {};
}

// d[key] = value for an integer key, ignoring a failure.
void set_item(PyObject* dict, std::uint64_t key, PyObject* value) {
    // PyLong_FromUnsignedLongLong covers the whole uint64 range of track and event keys.
    PyRef number = PyRef::steal(PyLong_FromUnsignedLongLong(key));
    // Any failure drops just this entry; the dict stays usable without that key.
    if (!number || value == nullptr || PyDict_SetItem(dict, number.get(), value) < 0)
        discard_error();
}

// {outer key: {inner key: array}} taking over every record's storage.
template <class Records>
PyRef records_dict(Records&& records) {
    // A null outer dict reaches set_stat as a null value, so that report is skipped.
    PyRef outer = PyRef::steal(PyDict_New());
    if (!outer) return {};
    // Bound by reference so that each vector can be moved into its array.
    for (auto& [outer_key, inner_records] : records) {
        PyRef inner = PyRef::steal(PyDict_New());
        if (!inner) {
            discard_error();
            continue;
        }
        for (auto& [inner_key, vector] : inner_records)
            set_item(inner.get(), inner_key, take_into_array(std::move(vector)).get());
        // The inner dict is stored even if some of its entries were dropped.
        set_item(outer.get(), outer_key, inner.get());
    }
    return outer;
}

// One track's records as a batch, rows sorted by event index so that reports repeat.
std::expected<PyRef, PythonException> track_batch(const CashflowMap::Inner& records) {
    std::vector<std::pair<EventIndex, double>> rows;
    rows.reserve(records.size());
    for (const auto& [event, cashflow] : records)
        // A ledger of empty vectors (never the historical engine's) reports NaN, not garbage.
        rows.emplace_back(event, cashflow.empty() ? std::numeric_limits<double>::quiet_NaN()
                                                  : cashflow[0]);
    // Sorting by event makes the row order the same from run to run.
    std::ranges::sort(rows, {}, &std::pair<EventIndex, double>::first);
    std::vector<std::uint64_t> index;
    std::vector<double> value;
    index.reserve(rows.size());
    value.reserve(rows.size());
    for (const auto& [event, cashflow] : rows) {
        index.push_back(event);
        value.push_back(cashflow);
    }
    // Two equal-length columns: "index" holds event indices, "value" the cashflows.
    arrow::BatchBuilder builder;
    builder.add_column("index", std::move(index));
    builder.add_column("value", std::move(value));
    auto batch = std::move(builder).finish();
    // An Arrow failure becomes an exception reading "Error during model evaluation, caused by"
    // followed by the Arrow message for "cashflows".
    if (!batch)
        return std::unexpected(
            to_exception(ModelError(ModelError::Arrow{"cashflows", batch.error().message()})));
    return to_pyarrow_batch(std::move(*batch));
}

}  // namespace

// The flags pick the reports, which are sent in the order PV_VEC, CHOICES, CASHFLOW,
// CHOICE_CASHFLOW; an interrupt in any of them stops the rest.
std::expected<void, ModelError> py_save_stats(std::uint32_t flags, Ledger& ledger,
                                              PyObject* py_state) {
    if ((flags & stat_flags::pv_vec) != 0) {
        // Track 0 is read and copied, so the array does not take the ledger's own vector.
        auto pv = ledger.pv_vec(0);
        if (!pv) return std::unexpected(ModelError(std::move(pv.error())));
        ValueVector copy = pv->get();
        if (auto set = set_stat(py_state, "PV_VEC", take_into_array(std::move(copy)).get()); !set)
            return set;
    }
    if ((flags & stat_flags::choices) != 0)
        if (auto set = set_stat(py_state, "CHOICES", records_dict(ledger.take_choices()).get());
            !set)
            return set;
    if ((flags & stat_flags::cashflow) == 0) return {};
    // CHOICE_CASHFLOW follows only when the ledger keeps compact records and the CASHFLOW report
    // did not stop the call.
    if (auto set = set_stat(py_state, "CASHFLOW", records_dict(ledger.take_cashflows()).get());
        !set || !ledger.compact_records())
        return set;
    PyRef chosen = PyRef::steal(PyDict_New());
    // Without the dict, CHOICE_CASHFLOW is silently left out.
    if (!chosen) {
        discard_error();
        return {};
    }
    for (auto& [track, record] : ledger.take_choice_cashflows()) {
        PyRef events = take_into_array(std::move(record.events));
        PyRef amounts = take_into_array(std::move(record.amounts));
        PyRef recorded = take_into_array(std::move(record.recorded));
        // The (events, amounts, recorded) tuple is built only when all three arrays exist;
        // otherwise the null value drops that track.
        PyRef triple = events && amounts && recorded
                           ? PyRef::steal(PyTuple_Pack(3, events.get(), amounts.get(),
                                                       recorded.get()))
                           : PyRef();
        set_item(chosen.get(), track, triple.get());
    }
    return set_stat(py_state, "CHOICE_CASHFLOW", chosen.get());
}

std::expected<void, ModelError> py_save_pv_tracks(std::span<const std::uint64_t> tracks,
                                                  const Ledger& ledger, PyObject* py_state) {
    // With no tracks asked for, no PV_TRACKS key is set.
    if (tracks.empty()) return {};
    PyRef report = PyRef::steal(PyDict_New());
    // A ledger error stops the call even when the report dict could not be made; vectors are still
    // read in that case so such errors surface.
    for (const std::uint64_t track : tracks) {
        auto pv = ledger.pv_vec(track);
        if (!pv) return std::unexpected(ModelError(std::move(pv.error())));
        ValueVector copy = pv->get();
        if (report) set_item(report.get(), track, take_into_array(std::move(copy)).get());
    }
    // A failed dict leaves its creation error pending; it is dropped and set_stat skips the null
    // report.
    if (!report) discard_error();
    return set_stat(py_state, "PV_TRACKS", report.get());
}

std::expected<void, ModelError> py_save_fits(Ledger& ledger, PyObject* py_state) {
    // No fits means no REGRESSION key at all.
    auto fits = ledger.take_fits();
    if (fits.empty()) return {};
    PyRef report = PyRef::steal(PyDict_New());
    if (!report) {
        discard_error();
        return {};
    }
    for (auto& [event, fit] : fits)
        set_item(report.get(), event, take_into_array(std::move(fit)).get());
    return set_stat(py_state, "REGRESSION", report.get());
}

std::expected<void, ModelError> save_grid_geometry(GridGeometry geometry, PyObject* py_state) {
    PyRef report = PyRef::steal(PyDict_New());
    if (!report) {
        discard_error();
        return {};
    }
    // put owns the value for the call, so each array is released after storing; a null value or
    // failed store drops only that key.
    const auto put = [&](const char* key, PyRef value) {
        if (!value || PyDict_SetItemString(report.get(), key, value.get()) < 0) discard_error();
    };
    put("X", take_into_array(std::move(geometry.grid)));
    put("TIMES", take_into_array(std::move(geometry.times)));
    put("SHIFTS", take_into_array(std::move(geometry.shifts)));
    return set_stat(py_state, "GRID", report.get());
}

std::expected<void, PythonException> save_backtest_cashflow(Ledger& ledger, PyObject* py_state) {
    // The cashflows are taken out of the ledger before any report is built.
    CashflowMap cashflows = ledger.take_cashflows();
    PyRef report = PyRef::steal(PyDict_New());
    if (!report) return std::unexpected(PythonException::fetch());
    // Tracks are sorted by id through pointers, so the report dict is filled in track order
    // without copying records.
    std::vector<const CashflowMap::Outer::value_type*> tracks;
    for (const auto& track : cashflows) tracks.push_back(&track);
    std::ranges::sort(tracks, {}, [](const auto* track) { return track->first; });
    for (const auto* track : tracks) {
        auto batch = track_batch(track->second);
        // Unlike the other reports, a batch failure stops the whole backtest report with its
        // exception.
        if (!batch) return std::unexpected(std::move(batch.error()));
        set_item(report.get(), track->first, batch->get());
    }
    // set_stat fails only on an interrupt, which this function, returning exceptions, reports as a
    // RuntimeError.
    if (!set_stat(py_state, "CASHFLOW", report.get()))
        return std::unexpected(PythonException::make(PyExc_RuntimeError, "Backtest interrupted"));
    return {};
}

}  // namespace velkor::py
