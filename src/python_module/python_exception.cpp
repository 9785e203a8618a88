/*
 * Keeps a Python exception as a value and turns it back into text or a pending exception. fetch
 * takes the interpreter's pending exception, using the single-object API on Python 3.12 and later
 * and the type, value and traceback triple before that. make builds an instance from a type and a
 * message. The text helpers never fail: each failed conversion clears its own error and falls back
 * to a fixed text or the type's tp_name.
 */
#include "python_module/python_exception.hpp"

#include "python_module/call_scope.hpp"

namespace velkor::py {
namespace {

// Text of a str object; the failure of a lossy conversion is swallowed.
std::string utf8_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) {
        discard_error();
        return "<unprintable>";
    }
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

PythonException PythonException::fetch() {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* value = PyErr_GetRaisedException();
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type != nullptr) {
        PyErr_NormalizeException(&type, &value, &traceback);
        // The normalised instance carries its traceback, so dropping the separate traceback below
        // loses nothing and both branches end with one instance.
        if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    }
    Py_XDECREF(type);
    Py_XDECREF(traceback);
#endif
    // Reached when fetch is called with nothing pending.
    if (value == nullptr) return make(PyExc_SystemError, "error return without exception set");
    CallScope::note(value);
    return PythonException(PyRef::steal(value));
}

PythonException PythonException::make(PyObject* type, std::string_view text) {
    // Messages quote the caller's text: bytes that are not UTF-8 are shown escaped (\xff)
    // instead of losing the whole message to a decoding error.
    PyRef message = PyRef::steal(PyUnicode_DecodeUTF8(
        text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
    PyRef value;
    // If decoding or the type's constructor fails, the exception raised by that failure is
    // returned instead of the intended one.
    if (message) value = PyRef::steal(PyObject_CallOneArg(type, message.get()));
    if (!value) return fetch();
    return PythonException(std::move(value));
}

bool PythonException::is_instance(PyObject* type) const {
    // Compares the held instance's class with type, so subclasses match too.
    return PyErr_GivenExceptionMatches(value_.get(), type) != 0;
}

std::string PythonException::str() const {
    PyRef text = PyRef::steal(PyObject_Str(value_.get()));
    if (!text) {
        discard_error();
        return "<exception str() failed>";
    }
    return utf8_of(text.get());
}

std::string PythonException::text() const {
    PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(value_.get())));
    // When the qualified name cannot be made, its error is cleared and the C-level tp_name is
    // used.
    std::string out = name ? utf8_of(name.get()) : std::string(Py_TYPE(value_.get())->tp_name);
    if (!name) discard_error();
    return out + ": " + str();
}

void PythonException::raise() const {
#if PY_VERSION_HEX >= 0x030C0000
    // The call takes over one reference, so a copy is released and value_ keeps its own.
    PyErr_SetRaisedException(PyRef(value_).release());
#else
    PyObject* value = value_.get();
    // PyErr_Restore steals all three: the type and value get new references, and
    // PyException_GetTraceback already returns one.
    PyErr_Restore(PyRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(value))).release(),
                  PyRef::borrow(value).release(), PyException_GetTraceback(value));
#endif
}

std::string type_name(PyObject* object) {
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        discard_error();
        return Py_TYPE(object)->tp_name;
    }
    return utf8_of(name.get());
}

std::string cannot_convert(PyObject* object, std::string_view target) {
    return "'" + type_name(object) + "' object cannot be converted to '" + std::string(target) +
           "'";
}

}  // namespace velkor::py
