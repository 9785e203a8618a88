/*
 * Reads typed values out of Python dicts and objects through the C API. get_any is the single dict
 * lookup the other getters build on; its errors are MissingKey or the pending Python exception,
 * and the typed getters turn conversion failures into WrongType carrying the exception's text. The
 * to_* conversions return the raised Python exception itself. interned keeps one str per key text
 * for the life of the process. get_curve_points checks a NumPy array's dtype, rank, byte order and
 * shape, then exposes its memory in place.
 */
#include "python_module/pyutils.hpp"

#include <limits>

#include "python_module/numpy_api.hpp"

namespace velkor::py {
namespace {

// Text of a str, which must hold only encodable code points.
std::expected<std::string, PythonException> utf8(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) return pending();
    return std::string(data, static_cast<std::size_t>(size));
}

// The integer behind an object, through the index protocol.
std::expected<PyRef, PythonException> to_index(PyObject* object) {
    PyRef index = PyRef::steal(PyNumber_Index(object));
    if (!index) return pending();
    return index;
}

// Four flag bits: any value above 15 sets a bit beyond the lowest four.
constexpr std::uint32_t kMaxFlags = 15;

}  // namespace

PyObject* interned(std::string_view text) {
    // Calls run under the interpreter lock, which serialises every use of the list.
    static std::vector<std::pair<std::string, PyObject*>> texts;
    // A linear scan, which stays cheap while the texts are a few dozen literals.
    for (const auto& [known, object] : texts)
        if (known == text) return object;
    PyObject* object =
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (object == nullptr) return nullptr;
    // Interning may swap object for an already interned equal str; the stored pointer is whichever
    // survives, and it is never released.
    PyUnicode_InternInPlace(&object);
    texts.emplace_back(std::string(text), object);
    return object;
}

std::expected<PyRef, PyParseError> get_any(PyObject* dict, std::string_view key) {
    PyObject* name = interned(key);
    if (name == nullptr) return std::unexpected(PyParseError::Python{PythonException::fetch()});
    // A plain lookup: a dict subclass's __getitem__ or __missing__ is not consulted.
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (value == nullptr) {
        // An exception set means the lookup itself failed; otherwise the key is simply absent.
        if (PyErr_Occurred())
            return std::unexpected(PyParseError::Python{PythonException::fetch()});
        return std::unexpected(PyParseError::MissingKey{std::string(key)});
    }
    // borrow takes a reference of its own, so the result outlives any later change to the dict.
    return PyRef::borrow(value);
}

std::expected<PyRef, PyParseError> get_dict(PyObject* dict, std::string_view key) {
    auto value = get_any(dict, key);
    if (!value) return value;
    // PyDict_Check accepts subclasses of dict as well.
    if (!PyDict_Check(value->get()))
        return std::unexpected(PyParseError::WrongType{
            std::string(key),
            PythonException::type_error(cannot_convert(value->get(), "PyDict")).text()});
    return value;
}

std::expected<std::string, PyParseError> get_str(PyObject* dict, std::string_view key) {
    return get_typed<std::string>(dict, key);
}

std::expected<std::string, PythonException> to_text(PyObject* object) {
    if (!PyUnicode_Check(object)) return type_error(cannot_convert(object, "PyString"));
    return utf8(object);
}

std::expected<std::vector<std::string>, PythonException> to_text_list(PyObject* object) {
    // A str is a sequence of str too; taking it letter by letter is never what was meant.
    if (PyUnicode_Check(object)) return type_error("expected a sequence of str, got a single str");
    if (!PySequence_Check(object)) return type_error(cannot_convert(object, "Sequence"));
    const Py_ssize_t size = PySequence_Size(object);
    // A negative size means __len__ raised.
    if (size < 0) return pending();
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyRef item = PyRef::steal(PySequence_GetItem(object, i));
        if (!item) return pending();
        auto text = to_text(item.get());
        if (!text) return std::unexpected(std::move(text.error()));
        texts.push_back(std::move(*text));
    }
    return texts;
}

std::expected<std::int64_t, PythonException> to_i64(PyObject* object) {
    auto index = to_index(object);
    if (!index) return std::unexpected(std::move(index.error()));
    const long long value = PyLong_AsLongLong(index->get());
    // -1 is also a valid result, so only a pending exception marks failure.
    if (value == -1 && PyErr_Occurred()) return pending();
    return static_cast<std::int64_t>(value);
}

std::expected<std::uint64_t, PythonException> to_u64(PyObject* object) {
    auto index = to_index(object);
    if (!index) return std::unexpected(std::move(index.error()));
    const unsigned long long value = PyLong_AsUnsignedLongLong(index->get());
    // 2^64 - 1 is the error sentinel as well as a valid value; PyErr_Occurred tells the two apart.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return pending();
    return static_cast<std::uint64_t>(value);
}

std::expected<std::uint32_t, PythonException> to_u32(PyObject* object) {
    auto value = to_u64(object);
    if (!value) return std::unexpected(std::move(value.error()));
    // For example 2^32 passes to_u64 but fails here with an OverflowError.
    if (*value > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(PythonException::make(
            PyExc_OverflowError, "Python int too large to convert to C unsigned int"));
    return static_cast<std::uint32_t>(*value);
}

std::expected<double, PythonException> to_double(PyObject* object) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return pending();
    return value;
}

std::expected<std::uint32_t, PyParseError> get_flag(PyObject* dict) {
    constexpr std::string_view key = "FLAGS";
    auto value = get_any(dict, key);
    if (!value) {
        // Only an absent key defaults to 0; a failed lookup is still reported.
        if (std::holds_alternative<PyParseError::MissingKey>(value.error().value)) return 0;
        return std::unexpected(std::move(value.error()));
    }
    auto flags = to_u32(value->get());
    if (!flags)
        return std::unexpected(PyParseError::WrongType{std::string(key), flags.error().text()});
    // For example 16 (bit 4) is refused, while 15 passes.
    if (*flags > kMaxFlags)
        return std::unexpected(PyParseError::Message{"Invalid bits set in FLAG"});
    return *flags;
}

std::expected<CurvePoints, PyParseError> get_curve_points(PyObject* object) {
    auto python_error = [](PyObject* type, std::string_view text) {
        return std::unexpected(PyParseError::Python{PythonException::make(type, text)});
    };
    // The NumPy C API must be loaded before PyArray_Check and the other array macros are used.
    if (!ensure_numpy()) return std::unexpected(PyParseError::Python{PythonException::fetch()});
    // A foreign byte order would be read as garbage, so it fails the type check as well.
    if (!PyArray_Check(object) ||
        PyArray_TYPE(reinterpret_cast<PyArrayObject*>(object)) != NPY_DOUBLE ||
        PyArray_NDIM(reinterpret_cast<PyArrayObject*>(object)) != 2 ||
        !PyArray_ISNOTSWAPPED(reinterpret_cast<PyArrayObject*>(object)))
        return python_error(PyExc_TypeError, cannot_convert(object, "PyArray2<f64>"));

    auto* array = reinterpret_cast<PyArrayObject*>(object);
    const npy_intp rows = PyArray_DIM(array, 0);
    const npy_intp columns = PyArray_DIM(array, 1);
    // Columns are checked first: an array of shape (0, 1) reports its columns, not its rows.
    if (columns < 2)
        return python_error(PyExc_ValueError,
                            "expected an array with at least 2 columns (times and values), got " +
                                std::to_string(columns));
    if (rows < 1)
        return python_error(PyExc_ValueError, "expected an array with at least 1 row, got 0");
    // The raw bytes pointer and both strides let a transposed or sliced view be read without
    // copying.
    return CurvePoints{PyArray_BYTES(array), static_cast<std::size_t>(rows),
                       PyArray_STRIDE(array, 0), PyArray_STRIDE(array, 1)};
}

}  // namespace velkor::py
