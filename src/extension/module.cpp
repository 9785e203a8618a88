// The module _velkor: six functions and nothing else. It lives in the main interpreter
// only; a second initialisation hands back the same module object.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "extension/entry_functions.hpp"

namespace {

using velkor::extension::backtest_csv;
using velkor::extension::backtest_py;
using velkor::extension::fd_blackscholes_price;
using velkor::extension::fd_hullwhite_price;
using velkor::extension::fixed_price;
using velkor::extension::mc_price;

// Fastcall entry points do not have the PyCFunction type, so each pointer is cast through the
// generic function pointer type void (*)(). The METH_FASTCALL | METH_KEYWORDS flags in the table
// entry tell the interpreter which signature to call it with, so those flags and the function's
// real signature must agree.
#define VELKOR_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

// Docstring pieces shared by several functions (adjacent literals concatenate).
#define VELKOR_DOC_EVENTS                                                                   \
    "events_rb : pyarrow.RecordBatch or an object with __arrow_c_array__\n"                \
    "    The contract's events, one row per event in time order: time\n"                   \
    "    (timestamp[ms]), track, op and unit (dictionaries of strings) and quantity\n"      \
    "    (float64). The first track is the price.\n"
// The expressions entry on its own, used unchanged by mc_price, fixed_price and both backtests.
// The two grid pricers use the variant below, which appends a refusal note to it.
#define VELKOR_DOC_EXPRESSIONS                                                              \
    "expressions : dict\n"                                                                 \
    "    Named phrases and snappers: {name: {\"fn\": callable, \"inp\": [names], ...}}.\n"
// Extends the expressions text with what the two finite-difference pricers refuse, so its indented
// lines continue the same parameter entry.
#define VELKOR_DOC_GRID_EXPRESSIONS                                                         \
    VELKOR_DOC_EXPRESSIONS                                                                 \
    "    The grid values assets and tracks only; phrases, snappers and snaps are\n"        \
    "    refused.\n"
// The py_state entry for the pricers that only receive statistics (fixed_price and both grid
// pricers). mc_price and the backtests describe py_state themselves because there it also supplies
// paths or history.
#define VELKOR_DOC_STATISTICS_RECEIVER                                                      \
    "py_state : object\n"                                                                  \
    "    Receives the statistics through set_stat(key, value); not touched when\n"        \
    "    FLAGS is 0.\n"
// Ends mid-sentence on "the pricing time in". Every pricer's docstring continues it with
// "milliseconds since 1970 UTC;" and then its own engine section, so text placed after this macro
// must start with that continuation.
#define VELKOR_DOC_MARKET                                                                   \
    "    \"BASE\": the base currency; \"ASSETS\": {name: (\"ZERO_RATES\" or \"FORWARDS\",\n" \
    "    float64 array of (years, value) rows)}; optionally \"INTERPOLATION\":\n"          \
    "    {name: \"LINEAR\" (default), \"LINEAR_ZERO\" or \"NATURAL_CUBIC\"} and\n"       \
    "    \"EXTRAPOLATION\": {name: \"NONE\" (default) or \"FLAT_FORWARD\"}, how a\n"     \
    "    curve runs between and past its points; optionally \"KEEP_EVENTS\": True\n"     \
    "    keeps a pyarrow events_rb imported for the next call with the same batch;\n"     \
    "    \"PRICING_TS\": the pricing time in\n"
// Both arguments are string literals spliced in by concatenation, so they must be literals. For
// example, VELKOR_DOC_FLAGS("MC", "per path") reads 'FLAGS in the "MC" section ... the price
// track's present value per path;'. The bits 1, 2 and 8 match stat_flags in ledger.hpp, and 1 + 2
// + 4 + 8 gives the bound 15. The text ends without a newline.
#define VELKOR_DOC_FLAGS(section, per)                                                      \
    "FLAGS in the \"" section "\" section (0 to 15, default 0) choose what\n"                \
    "py_state.set_stat(key, value) receives after the price, in this order:\n"             \
    "1 \"PV_VEC\" (float64 array), the price track's present value\n"                     \
    per ";\n"                                                                               \
    "2 \"CHOICES\", {event row: {track key: uint64 array, 1 where the choice was\n"       \
    "taken}}; 8 \"CASHFLOW\", {track key: {event row: float64 array of the cashflow\n"    \
    "paid}}; 4 reports nothing. Failures of set_stat are ignored."
// Indented as a continuation of the dataset entry, so it must follow the engine's own dataset
// lines and come before the expressions entry.
#define VELKOR_DOC_GRID_REFINEMENTS                                                        \
    "    Optional in \"FD\", each off when absent: \"DAMPING_STEPS\" (steps after each\n"  \
    "    kink, a track's last choice, taken as two fully implicit half steps),\n"          \
    "    \"KINK_STEPS\" (at least this many steps from the last event and from each\n"     \
    "    kink to the pricing time; the lattice starts afresh at each kink), \"GEOMETRY\"\n" \
    "    (1: report the grid, below).\n"
// Starts with a newline because it follows VELKOR_DOC_FLAGS, whose text ends without one. It is
// the last piece of both grid pricers' docstrings.
#define VELKOR_DOC_GRID_GEOMETRY                                                           \
    "\n"                                                                                   \
    "With \"GEOMETRY\": 1, set_stat(\"GRID\", {\"X\": float64 array, the state variable\n"  \
    "per grid point from the top; \"TIMES\": int64 array, the ms of every time the\n"     \
    "walk stood at, from the last event down; \"SHIFTS\": float64 array, what the\n"      \
    "model adds to the state variable at each}) follows."
// The shared tail of both backtests' docstrings, taking the place of the Returns and Flags
// sections that the pricers build around VELKOR_DOC_FLAGS.
#define VELKOR_DOC_BACKTEST_RESULT                                                          \
    "Returns\n"                                                                            \
    "-------\n"                                                                            \
    "None\n"                                                                               \
    "    The cashflows go to py_state.set_stat; there is no price.\n"                      \
    "\n"                                                                                   \
    "Flags\n"                                                                              \
    "-----\n"                                                                              \
    "None: every event's cashflow is recorded, undiscounted, and reported as\n"           \
    "set_stat(\"CASHFLOW\", {track key: pyarrow.RecordBatch of \"index\" (uint64 event\n" \
    "row) and \"value\" (float64 cashflow)}), also when empty."

// Each docstring opens with the call form, a "--" line and a blank line, the layout from which
// CPython derives the function's text signature, so the parameter names there are what callers
// see. The all-null entry ends the table: both the interpreter and create_module's loop stop at
// the first entry whose name is null, so it must stay last.
PyMethodDef kFunctions[] = {
    {"mc_price", VELKOR_FASTCALL(mc_price), METH_FASTCALL | METH_KEYWORDS,
     "mc_price(events_rb, py_state, dataset, expressions)\n--\n\n"
     "Prices the contract given by the event batch and expressions on paths produced\n"
     "by the Python model py_state. The Monte Carlo engine averages the settled\n"
     "present values over the paths.\n"
     "\n"
     "Parameters\n"
     "----------\n"
     VELKOR_DOC_EVENTS
     "py_state : object\n"
     "    The path model: advance(t), t in years from the pricing time and rising,\n"
     "    returns the step's discount factors per path or None for the base curve;\n"
     "    get_value(name) returns the float64 values of name per path at the current\n"
     "    time, or None for its forward. Also receives the statistics through\n"
     "    set_stat(key, value).\n"
     "dataset : dict\n"
     VELKOR_DOC_MARKET
     "    milliseconds since 1970 UTC; \"MC\": {\"PATHS\": paths, \"SEED\": seed, \"FLAGS\":\n"
     "    flags}, and optionally in \"MC\": \"REGRESSION\": {\"DEGREE\", \"REGRESSORS\",\n"
     "    \"IN_THE_MONEY\", \"COEFFICIENTS\"} takes the choices by least-squares rules\n"
     "    (fitted and reported as \"REGRESSION\", or the given COEFFICIENTS applied);\n"
     "    \"PV_TRACKS\": [track keys] reports those present values per path as\n"
     "    \"PV_TRACKS\"; \"COMPACT_STATS\": 1 reports choices as bits, cashflows the same\n"
     "    in every path as one entry and the choices' cashflows as \"CHOICE_CASHFLOW\".\n"
     VELKOR_DOC_EXPRESSIONS
     "\n"
     "Returns\n"
     "-------\n"
     "float\n"
     "    The mean over the paths of the first track's present value at the pricing\n"
     "    time.\n"
     "\n"
     "Flags\n"
     "-----\n"
     VELKOR_DOC_FLAGS("MC", "per path")},
    {"fixed_price", VELKOR_FASTCALL(fixed_price), METH_FASTCALL | METH_KEYWORDS,
     "fixed_price(events_rb, py_state, dataset, expressions)\n--\n\n"
     "Prices the contract given by the event batch and expressions in one\n"
     "deterministic scenario. The deterministic engine values assets at their\n"
     "forwards and discounts with the base currency's curve.\n"
     "\n"
     "Parameters\n"
     "----------\n"
     VELKOR_DOC_EVENTS
     VELKOR_DOC_STATISTICS_RECEIVER
     "dataset : dict\n"
     VELKOR_DOC_MARKET
     "    milliseconds since 1970 UTC; optionally \"FIXED\": {\"FLAGS\": flags,\n"
     "    \"PV_TRACKS\": [track keys]}, the latter reporting those present values as\n"
     "    \"PV_TRACKS\" ({track key: one-entry float64 array}).\n"
     VELKOR_DOC_EXPRESSIONS
     "\n"
     "Returns\n"
     "-------\n"
     "float\n"
     "    The first track's present value at the pricing time.\n"
     "\n"
     "Flags\n"
     "-----\n"
     VELKOR_DOC_FLAGS("FIXED", "per scenario (one entry)")},
    {"fd_hullwhite_price", VELKOR_FASTCALL(fd_hullwhite_price), METH_FASTCALL | METH_KEYWORDS,
     "fd_hullwhite_price(events_rb, py_state, dataset, expressions)\n--\n\n"
     "Prices the contract given by the event batch and expressions under a Hull-\n"
     "White short rate. The finite-difference engine steps a Crank-Nicolson grid\n"
     "back from the last event.\n"
     "\n"
     "Parameters\n"
     "----------\n"
     VELKOR_DOC_EVENTS
     VELKOR_DOC_STATISTICS_RECEIVER
     "dataset : dict\n"
     VELKOR_DOC_MARKET
     "    milliseconds since 1970 UTC; \"FD\": {\"N_X\": points each side of the centre,\n"
     "    \"MAX_X\": half-width in rate, \"TIMESTEP\": years per step, \"FLAGS\": flags};\n"
     "    \"HW\": {\"MEANREV\": mean reversion, \"VOL\": volatility, optionally \"SHIFT\":\n"
     "    \"START\" (the default) or \"MIDPOINT\", where each step takes the shift's\n"
     "    convexity term}.\n"
     VELKOR_DOC_GRID_REFINEMENTS
     VELKOR_DOC_GRID_EXPRESSIONS
     "\n"
     "Returns\n"
     "-------\n"
     "float\n"
     "    The first track's value at the grid's centre at the pricing time.\n"
     "\n"
     "Flags\n"
     "-----\n"
     VELKOR_DOC_FLAGS("FD", "per grid point, from the highest rate down")
     VELKOR_DOC_GRID_GEOMETRY},
    {"fd_blackscholes_price", VELKOR_FASTCALL(fd_blackscholes_price), METH_FASTCALL | METH_KEYWORDS,
     "fd_blackscholes_price(events_rb, py_state, dataset, expressions)\n--\n\n"
     "Prices the contract given by the event batch and expressions under Black-\n"
     "Scholes dynamics of one asset. The finite-difference engine steps a Crank-\n"
     "Nicolson grid in log-spot back from the last event.\n"
     "\n"
     "Parameters\n"
     "----------\n"
     VELKOR_DOC_EVENTS
     VELKOR_DOC_STATISTICS_RECEIVER
     "dataset : dict\n"
     VELKOR_DOC_MARKET
     "    milliseconds since 1970 UTC; \"FD\": {\"N_X\": points each side of the centre,\n"
     "    \"MAX_X\": half-width in log-spot, \"TIMESTEP\": years per step, \"FLAGS\":\n"
     "    flags}; \"BS\": {\"ASSET\": the asset on the grid, \"VOL\": volatility,\n"
     "    optionally \"LOCAL_VOL\": {\"TIMES\": years, rising, \"LOG_SPOTS\": ln S, rising,\n"
     "    \"VOLS\": float64 array of a row per time and a column per log-spot}, a local\n"
     "    volatility used instead of VOL: row j holds from the time before it (the\n"
     "    pricing time for row 0) to its own, the last row also after it; linear in\n"
     "    log-spot between the nodes and flat outside them}.\n"
     VELKOR_DOC_GRID_REFINEMENTS
     VELKOR_DOC_GRID_EXPRESSIONS
     "\n"
     "Returns\n"
     "-------\n"
     "float\n"
     "    The first track's value at today's spot (the grid's centre) at the pricing\n"
     "    time.\n"
     "\n"
     "Flags\n"
     "-----\n"
     VELKOR_DOC_FLAGS("FD", "per grid point, from the highest spot down")
     VELKOR_DOC_GRID_GEOMETRY},
    {"backtest_csv", VELKOR_FASTCALL(backtest_csv), METH_FASTCALL | METH_KEYWORDS,
     "backtest_csv(events_rb, py_state, _filename, base, expressions)\n--\n\n"
     "Replays the contract over a constant history in which every asset but base is\n"
     "worth 100. The historical engine reports every event's cashflow through\n"
     "py_state.set_stat.\n"
     "\n"
     "Parameters\n"
     "----------\n"
     VELKOR_DOC_EVENTS
     "py_state : object\n"
     "    Receives the cashflow report through set_stat.\n"
     "_filename : str\n"
     "    Checked to be a string; no file is read.\n"
     "base : str\n"
     "    The base currency, worth 1.\n"
     VELKOR_DOC_EXPRESSIONS
     "\n"
     VELKOR_DOC_BACKTEST_RESULT},
    {"backtest_py", VELKOR_FASTCALL(backtest_py), METH_FASTCALL | METH_KEYWORDS,
     "backtest_py(events_rb, py_state, expressions, base)\n--\n\n"
     "Replays the contract over the history that py_state.get_value(name, ms)\n"
     "answers. The historical engine reports every event's cashflow through\n"
     "py_state.set_stat.\n"
     "\n"
     "Parameters\n"
     "----------\n"
     VELKOR_DOC_EVENTS
     "py_state : object\n"
     "    The history: get_value(name, ms) returns the value of the asset name at\n"
     "    the event time ms (integer milliseconds since 1970 UTC) as a number; the\n"
     "    base currency is 1 without a call. Also receives the cashflow report\n"
     "    through set_stat.\n"
     VELKOR_DOC_EXPRESSIONS
     "base : str\n"
     "    The base currency, worth 1.\n"
     "\n"
     VELKOR_DOC_BACKTEST_RESULT},
    {nullptr, nullptr, 0, nullptr},
};

#undef VELKOR_FASTCALL
#undef VELKOR_DOC_EVENTS
#undef VELKOR_DOC_EXPRESSIONS
#undef VELKOR_DOC_GRID_EXPRESSIONS
#undef VELKOR_DOC_STATISTICS_RECEIVER
#undef VELKOR_DOC_MARKET
#undef VELKOR_DOC_BACKTEST_RESULT
#undef VELKOR_DOC_FLAGS

// m_size 0 (not -1) makes the interpreter call PyInit__velkor again for a re-import instead
// of copying the module's dict, which is what lets another interpreter be refused.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_velkor", "basic", 0, kFunctions, nullptr, nullptr, nullptr, nullptr,
};

// The one module object, created on the first successful initialisation and kept with its own
// reference for the life of the process. A failed creation leaves it null, so the next import
// tries again.
PyObject* g_module = nullptr;

// The functions come from the definition's table; __all__ lists them in the same order.
PyObject* create_module() {
    // On failure the interpreter's error is already set, and returning null passes it on to the
    // import.
    PyObject* module = PyModule_Create(&kModule);
    if (module == nullptr) return nullptr;
    PyObject* all = PyList_New(0);
    // ok carries the first failure through the remaining steps, so that the single cleanup block
    // at the end releases what was made.
    bool ok = all != nullptr;
    for (PyMethodDef* def = kFunctions; ok && def->ml_name != nullptr; ++def) {
        PyObject* name = PyUnicode_FromString(def->ml_name);
        // PyList_Append takes its own reference to name, so the one from PyUnicode_FromString is
        // released right after. Py_XDECREF tolerates the null left when the string could not be
        // made.
        ok = name != nullptr && PyList_Append(all, name) == 0;
        Py_XDECREF(name);
    }
    // PyModule_AddObjectRef does not take over the caller's reference, so all is released below
    // whether or not it succeeded. When ok is already false the call is skipped, which also keeps
    // a null list out of it.
    ok = ok && PyModule_AddObjectRef(module, "__all__", all) == 0;
    Py_XDECREF(all);
    // Dropping the only reference frees the half-built module. The error set by the failing call
    // is left in place for the import to raise.
    if (!ok) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

}  // namespace

PyMODINIT_FUNC PyInit__velkor(void) {
    // Compared before anything is created, so a refused import leaves g_module untouched and the
    // main interpreter can still import the module afterwards.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "_velkor does not support sub-interpreters; import it from the main "
                        "interpreter");
        return nullptr;
    }
    // Only the first successful call builds the module; every later call returns the object
    // already cached.
    if (g_module == nullptr) g_module = create_module();
    // Py_XNewRef gives the caller its own reference while g_module keeps the cached one. If
    // creation failed it returns null, and the error from create_module is what the import raises.
    return Py_XNewRef(g_module);
}
