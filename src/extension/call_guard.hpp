// The boundary of an entry function. The call's body returns its result or its exception as a
// value; the exception is raised only after the body has returned, when everything it
// imported is released, so no producer's release callback runs with an exception pending.
// An exception the caller's code raised that must pass unchanged (call_scope.hpp) replaces
// whatever the body returned. A C++ exception escaping the engine (an allocation failure, a
// broken invariant) becomes a Python exception instead of ending the interpreter, and a result
// never goes back together with a pending exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <expected>
#include <new>
#include <string>

#include "python_module/call_scope.hpp"
#include "python_module/py_ref.hpp"
#include "python_module/python_exception.hpp"

namespace velkor::extension {

// The result of a call's body: the object to return, or the exception to raise.
using Outcome = std::expected<py::PyRef, py::PythonException>;

template <class Body>
PyObject* guard_call(Body&& body) noexcept {
    py::CallScope scope;
    try {
        Outcome outcome = body();
        if (scope.raise_kept()) return nullptr;
        if (!outcome) {
            outcome.error().raise();
            return nullptr;
        }
        if (PyErr_Occurred()) return nullptr;
        return outcome->release();
    } catch (const std::bad_alloc&) {
        if (scope.raise_kept()) return nullptr;
        PyErr_Clear();
        PyErr_SetString(PyExc_MemoryError,
                        "Out of memory: the contract and settings need more memory than could "
                        "be allocated (PATHS, N_X or the number of events)");
        return nullptr;
    } catch (const std::exception& e) {
        if (scope.raise_kept()) return nullptr;
        PyErr_Clear();
        PyErr_SetString(PyExc_SystemError, (std::string("velkor internal error: ") + e.what()).c_str());
        return nullptr;
    } catch (...) {
        if (scope.raise_kept()) return nullptr;
        PyErr_Clear();
        PyErr_SetString(PyExc_SystemError, "velkor internal error");
        return nullptr;
    }
}

}  // namespace velkor::extension
