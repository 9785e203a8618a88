/*
 * Supplies asset values by asking a Python object's get_value(name, ts) method. The base name
 * answers 1.0 with no call, and every failure becomes a ModelError naming get_value and carrying
 * the pending exception.
 */
#include "python_module/py_call.hpp"
#include "python_module/pytsdata.hpp"

#include "python_module/pyerror.hpp"

namespace velkor::py {
namespace {

// Must be called while the exception is still pending, since fetch takes it.
std::unexpected<ModelError> method_failed() {
    return std::unexpected(
        to_model_error(PyExecError::Method{"get_value", PythonException::fetch()}));
}

}  // namespace

std::expected<double, ModelError> TsDataPy::asset_value(std::string_view name,
                                                        std::int64_t ts) const {
    // The base asset is its own unit, so it is worth 1.0 at every time.
    if (name == base_) return 1.0;
    PyRef name_object = PyRef::steal(
        PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!name_object) return method_failed();
    PyRef ts_object = PyRef::steal(PyLong_FromLongLong(ts));
    if (!ts_object) return method_failed();
    PyRef result = call_method(source_, "get_value", {name_object.get(), ts_object.get()});
    if (!result) return method_failed();
    // Unlike float(x), text is not parsed: a series answering with text is refused.
    const double value = PyFloat_AsDouble(result.get());
    // -1.0 is also a real value; only a pending exception marks a failure.
    if (value == -1.0 && PyErr_Occurred()) return method_failed();
    return value;
}

}  // namespace velkor::py
