// Every call into the caller's Python code (phrases and snappers, the path model's and the
// time series' methods, set_stat) goes through here. A contract may re-enter the engine: a
// phrase that prices a contract whose phrase prices another, and so on. Each such level costs
// C stack that the interpreter's recursion limit does not see in full, so besides the
// interpreter's recursion check, the call is refused with RecursionError while enough C stack
// is left to report it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <initializer_list>

#include "python_module/py_ref.hpp"

namespace velkor::py {

// callable(*arguments); empty with the exception pending on failure.
[[nodiscard]] PyRef call_python(PyObject* callable, std::initializer_list<PyObject*> arguments);

// object.name(*arguments), likewise; a failing attribute lookup is the call's failure.
[[nodiscard]] PyRef call_method(PyObject* object, const char* name,
                                std::initializer_list<PyObject*> arguments);

}  // namespace velkor::py
