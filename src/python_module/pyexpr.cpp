/*
 * Runs a caller-supplied Python function as an expression step: create_phrase reads the function
 * and its input names from the expression's dictionary, and PyPhrase::eval hands the inputs over
 * as a list of NumPy arrays, calls the function, and turns each item of the returned list into a
 * vector through to_array1. to_array1 accepts what copy_float64_vector takes, 1-D boolean arrays,
 * one-element arrays and anything float() reads; anything else is refused with a message naming
 * its type. Failures travel as PyExecError inside eval and leave it as ExprError text.
 */
#include "python_module/py_call.hpp"
#include "python_module/pyexpr.hpp"
#include "python_module/call_scope.hpp"

#include "python_module/numpy_api.hpp"
#include "python_module/numpy_arrays.hpp"
#include "python_module/pyutils.hpp"

namespace velkor::py {
namespace {

std::unexpected<PyExecError> pending_exec_error() {
    return std::unexpected<PyExecError>(PyExecError::Python{PythonException::fetch()});
}

// str(type(item)), e.g. "<class 'str'>".
std::string type_text(PyObject* item) {
    // The type object itself is passed to str(), giving its class text rather than the item's
    // value.
    PyRef text = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(item))));
    if (text) {
        Py_ssize_t size = 0;
        if (const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size))
            return std::string(data, static_cast<std::size_t>(size));
    }
    // When str() or the UTF-8 read fails, that error is dropped and tp_name is used, so building
    // an error message cannot itself fail.
    discard_error();
    return "<class '" + std::string(Py_TYPE(item)->tp_name) + "'>";
}

// A 1-D array's elements as doubles, read through its byte stride (any sign, any alignment).
template <class Convert>
ValueVector copy_1d(PyArrayObject* array, Convert convert) {
    // data points at element 0 and the stride may be negative: for a[::-1] over doubles the stride
    // is -8, so element i is read at data - 8*i, which is why the offset is computed as the signed
    // npy_intp.
    const auto n = static_cast<std::size_t>(PyArray_DIM(array, 0));
    const char* data = PyArray_BYTES(array);
    const npy_intp stride = PyArray_STRIDE(array, 0);
    // Leaving the storage uninitialised is sound because the loop writes each of the n entries.
    ValueVector out = ValueVector::uninitialized(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = convert(data + static_cast<npy_intp>(i) * stride);
    return out;
}

// The single element of a one-element array as a Python object, for float() to read: NumPy
// no longer turns arrays of one or more dimensions into scalars itself.
PyRef single_item(PyArrayObject* array) {
    // With exactly one element, the array's data pointer addresses that element; a null result
    // carries a pending error.
    return PyRef::steal(PyArray_GETITEM(array, PyArray_BYTES(array)));
}

}  // namespace

std::expected<ValueVector, PyExecError> to_array1(PyObject* item) {
    // The NumPy API must be loaded before PyArray_Check or any PyArray_ call below.
    if (!ensure_numpy()) return pending_exec_error();
    // scalar starts as the item itself, so a non-array goes straight to float() below.
    PyRef scalar = PyRef::borrow(item);
    if (PyArray_Check(item)) {
        auto* array = reinterpret_cast<PyArrayObject*>(item);
        if (auto values = copy_float64_vector(item)) return std::move(*values);
        // A boolean array stores one byte per element; any nonzero byte reads as 1.0.
        if (PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_BOOL)
            return copy_1d(array, [](const char* p) { return *p != 0 ? 1.0 : 0.0; });
        // A shape (1, 1) integer array, say, is read through its single element; any other array
        // keeps scalar as the array itself, which float() refuses, ending in the type message.
        if (PyArray_SIZE(array) == 1) {
            scalar = single_item(array);
            // A failed element read leaves scalar null, so float() is skipped and the type message
            // follows.
            if (!scalar) discard_error();
        }
    }
    if (scalar) {
        const double value = PyFloat_AsDouble(scalar.get());
        // -1.0 is also a legal value, so only -1.0 together with a pending error marks a failure.
        if (!(value == -1.0 && PyErr_Occurred())) return ValueVector{value};
        // The conversion error is dropped so that the type message below replaces it.
        discard_error();
    }
    return std::unexpected(
        PyExecError::Message{"Expected float or array, received " + type_text(item)});
}

std::expected<std::vector<ValueVector>, ExprError> PyPhrase::eval(
    std::vector<ValueVector> inputs) const {
    auto run = [&]() -> std::expected<std::vector<ValueVector>, PyExecError> {
        // PyList_SET_ITEM steals the reference released into it; an early return drops the partly
        // filled list together with the arrays already placed.
        PyRef arguments = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(inputs.size())));
        if (!arguments) return pending_exec_error();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            PyRef array = take_into_array(std::move(inputs[i]));
            if (!array) return pending_exec_error();
            PyList_SET_ITEM(arguments.get(), static_cast<Py_ssize_t>(i), array.release());
        }
        // The function receives one argument, the list holding one array per input, in the order
        // of the inputs.
        PyRef result = call_python(fn_.get(), {arguments.get()});
        if (!result) return pending_exec_error();
        if (!PyList_Check(result.get()))
            return std::unexpected(PyExecError::WrongType{cannot_convert(result.get(), "PyList")});
        std::vector<ValueVector> outputs;
        outputs.reserve(static_cast<std::size_t>(PyList_GET_SIZE(result.get())));
        // A conversion may run the caller's code (float()), which may change the list: its
        // size is read again and each item held while it is converted.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(result.get()); ++i) {
            // Taking a reference keeps the item alive even if the conversion empties the list.
            PyRef item = PyRef::borrow(PyList_GET_ITEM(result.get(), i));
            auto value = to_array1(item.get());
            if (!value) return std::unexpected(std::move(value.error()));
            outputs.push_back(std::move(*value));
        }
        return outputs;
    };
    auto outputs = run();
    // Only the message text of the Python-side error reaches the expression layer.
    if (!outputs) return std::unexpected(to_expr_error(outputs.error()));
    return std::move(*outputs);
}

// "fn" may be any object and "inp" must convert to a list of strings; a missing or ill-typed key
// returns the dictionary reader's error unchanged.
std::expected<std::unique_ptr<EvalPhrase>, PyParseError> create_phrase(PyObject* expression) {
    auto fn = get_any(expression, "fn");
    if (!fn) return std::unexpected(std::move(fn.error()));
    auto inp = get_typed<std::vector<std::string>>(expression, "inp");
    if (!inp) return std::unexpected(std::move(inp.error()));
    return std::make_unique<PyPhrase>(std::move(*inp), std::move(*fn));
}

}  // namespace velkor::py
