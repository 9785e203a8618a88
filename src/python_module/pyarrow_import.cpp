/*
 * Turns a Python object into an arrow::RecordBatch. An object with __arrow_c_array__ goes through
 * the PyCapsule interface: the two returned capsules are checked by type and name, their structs
 * are moved out, and a struct-typed schema becomes the batch. Any other object has to be a
 * pyarrow.RecordBatch; its schema and each of its columns are imported one by one, through the
 * capsule methods when present and through pyarrow's _export_to_c otherwise, and are then joined
 * with num_rows. Every failure is returned as a PythonException, either the one pending or a newly
 * made TypeError or ValueError.
 */
#include "python_module/pyarrow_import.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python_module/call_scope.hpp"
#include "python_module/pyutils.hpp"

namespace velkor::py {
namespace {

using arrow::OwnedArray;
using arrow::OwnedSchema;

template <class T>
using Result = std::expected<T, PythonException>;

std::unexpected<PythonException> value_error(std::string_view text) {
    return std::unexpected(PythonException::make(PyExc_ValueError, text));
}

Result<PyRef> attribute(PyObject* object, std::string_view name) {
    // A null from interned means a Python exception is pending.
    PyObject* key = interned(name);
    if (key == nullptr) return pending();
    PyRef value = PyRef::steal(PyObject_GetAttr(object, key));
    if (!value) return pending();
    return value;
}

// The attribute, or an empty reference when there is none; any other failure is an error.
Result<PyRef> optional_attribute(PyObject* object, std::string_view name) {
    PyObject* key = interned(name);
    if (key == nullptr) return pending();
    PyRef value = PyRef::steal(PyObject_GetAttr(object, key));
    if (value) return value;
    // Only AttributeError means the attribute is absent; any other exception is passed on as the
    // error.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return pending();
    PyErr_Clear();
    return PyRef();
}

std::string text_of(PyObject* object) {
    PyRef text = PyRef::steal(PyObject_Str(object));
    const char* data = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    // When str() or the UTF-8 conversion fails, the error is discarded and "?" is used, so
    // building an error message never raises a second exception.
    if (data == nullptr) {
        discard_error();
        return "?";
    }
    return data;
}

std::string module_name(PyObject* object) {
    // The module name is read from the object's type, not from the object itself.
    PyRef module = PyRef::steal(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__module__"));
    if (!module) {
        discard_error();
        return "?";
    }
    return text_of(module.get());
}

Result<PyObject*> capsule(PyObject* item) {
    if (PyCapsule_CheckExact(item)) return item;
    return type_error(cannot_convert(item, "PyCapsule"));
}

Result<void> check_capsule_name(PyObject* capsule, const char* expected) {
    // A null name means either an unnamed capsule or a failed call, and PyErr_Occurred tells the
    // two apart.
    const char* name = PyCapsule_GetName(capsule);
    if (name == nullptr) {
        if (PyErr_Occurred()) return pending();
        return value_error("Expected schema PyCapsule to have name set.");
    }
    if (std::strcmp(name, expected) != 0)
        return value_error("Expected name '" + std::string(expected) +
                           "' in PyCapsule, instead got '" + name + "'");
    return {};
}

// Moves the struct out of a capsule whose name is checked. The capsule is left holding a
// released struct, so its destructor does not release it a second time.
template <class CStruct>
Result<arrow::Owned<CStruct>> take_struct(PyObject* capsule, const char* name) {
    // GetPointer checks the name once more and raises if it does not match.
    auto* source = static_cast<CStruct*>(PyCapsule_GetPointer(capsule, name));
    if (source == nullptr) return pending();
    return arrow::Owned<CStruct>::take(source);
}

struct Exported {
    OwnedSchema schema;
    OwnedArray array;
};

// __arrow_c_array__() as the PyCapsule interface defines it: (schema, array) capsules.
Result<Exported> call_arrow_c_array(PyObject* method) {
    PyRef result = PyRef::steal(PyObject_CallNoArgs(method));
    if (!result) return pending();
    if (!PyTuple_Check(result.get()))
        return type_error("Expected __arrow_c_array__ to return a tuple.");
    const Py_ssize_t size = PyTuple_GET_SIZE(result.get());
    // Tuples longer than two are accepted; only the first two items are used.
    if (size < 2)
        return value_error("Expected __arrow_c_array__ to return a tuple of two capsules, got " +
                           std::to_string(size) + " items.");
    auto schema_capsule = capsule(PyTuple_GET_ITEM(result.get(), 0));
    if (!schema_capsule) return std::unexpected(std::move(schema_capsule.error()));
    auto array_capsule = capsule(PyTuple_GET_ITEM(result.get(), 1));
    if (!array_capsule) return std::unexpected(std::move(array_capsule.error()));
    if (auto named = check_capsule_name(*schema_capsule, "arrow_schema"); !named)
        return std::unexpected(std::move(named.error()));
    if (auto named = check_capsule_name(*array_capsule, "arrow_array"); !named)
        return std::unexpected(std::move(named.error()));

    // The names of both capsules are checked before either struct is moved out.
    auto schema = take_struct<ArrowSchema>(*schema_capsule, "arrow_schema");
    if (!schema) return std::unexpected(std::move(schema.error()));
    auto array = take_struct<ArrowArray>(*array_capsule, "arrow_array");
    if (!array) return std::unexpected(std::move(array.error()));
    return Exported{std::move(*schema), std::move(*array)};
}

// pyarrow's older export: the object writes its struct to the address it is given.
template <class CStruct>
Result<arrow::Owned<CStruct>> export_to_c(PyObject* object) {
    auto method = attribute(object, "_export_to_c");
    if (!method) return std::unexpected(std::move(method.error()));
    // A blank struct whose address is passed as an integer; the object's method writes its export
    // into it.
    auto owned = arrow::Owned<CStruct>::blank();
    PyRef address = PyRef::steal(PyLong_FromVoidPtr(owned.get()));
    if (!address) return pending();
    PyRef result = PyRef::steal(PyObject_CallOneArg(method->get(), address.get()));
    if (!result) return pending();
    // The method's return value is not used; what matters is the struct it wrote into owned.
    return owned;
}

Result<OwnedSchema> import_schema(PyObject* schema) {
    auto method = optional_attribute(schema, "__arrow_c_schema__");
    if (!method) return std::unexpected(std::move(method.error()));
    // Without __arrow_c_schema__, the schema object is expected to offer _export_to_c.
    if (!*method) return export_to_c<ArrowSchema>(schema);
    PyRef result = PyRef::steal(PyObject_CallNoArgs(method->get()));
    if (!result) return pending();
    auto checked = capsule(result.get());
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (auto named = check_capsule_name(*checked, "arrow_schema"); !named)
        return std::unexpected(std::move(named.error()));
    return take_struct<ArrowSchema>(*checked, "arrow_schema");
}

// The column's own schema is dropped: the batch's schema describes every column.
Result<OwnedArray> import_arrow_array(PyObject* array) {
    auto method = optional_attribute(array, "__arrow_c_array__");
    if (!method) return std::unexpected(std::move(method.error()));
    if (!*method) return export_to_c<ArrowArray>(array);
    auto exported = call_arrow_c_array(method->get());
    if (!exported) return std::unexpected(std::move(exported.error()));
    // Only the array is kept, and the exported schema is dropped with exported.
    return std::move(exported->array);
}

Result<arrow::RecordBatch> import_pyarrow(PyObject* object) {
    PyRef pyarrow = PyRef::steal(PyImport_ImportModule("pyarrow"));
    if (!pyarrow) return pending();
    auto record_batch = attribute(pyarrow.get(), "RecordBatch");
    if (!record_batch) return std::unexpected(std::move(record_batch.error()));
    // -1 means the instance check itself raised.
    const int is_batch = PyObject_IsInstance(object, record_batch->get());
    if (is_batch < 0) return pending();
    if (is_batch == 0)
        return type_error("Expected instance of pyarrow.RecordBatch, got " +
                          module_name(object) + "." + type_name(object) + ".");

    auto schema_object = attribute(object, "schema");
    if (!schema_object) return std::unexpected(std::move(schema_object.error()));
    auto schema = import_schema(schema_object->get());
    if (!schema) return std::unexpected(std::move(schema.error()));

    auto columns_object = attribute(object, "columns");
    if (!columns_object) return std::unexpected(std::move(columns_object.error()));
    PyRef columns = PyRef::steal(
        PySequence_Fast(columns_object->get(), "Expected RecordBatch.columns to be a sequence."));
    if (!columns) return pending();
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(columns.get());
    std::vector<OwnedArray> arrays;
    // There is one array per column, in the batch's column order.
    arrays.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        auto array = import_arrow_array(PySequence_Fast_GET_ITEM(columns.get(), i));
        if (!array) return std::unexpected(std::move(array.error()));
        arrays.push_back(std::move(*array));
    }

    auto num_rows_object = attribute(object, "num_rows");
    if (!num_rows_object) return std::unexpected(std::move(num_rows_object.error()));
    // -1 is also a valid return value, so only a pending exception marks a failure.
    const long long num_rows = PyLong_AsLongLong(num_rows_object->get());
    if (num_rows == -1 && PyErr_Occurred()) return pending();

    // from_columns checks the columns against the schema and num_rows, and its message becomes a
    // ValueError.
    auto batch = arrow::RecordBatch::from_columns(std::move(*schema), std::move(arrays), num_rows);
    if (!batch) return value_error(batch.error().message());
    return std::move(*batch);
}

}  // namespace

std::expected<arrow::RecordBatch, PythonException> import_record_batch(PyObject* object) {
    auto method = optional_attribute(object, "__arrow_c_array__");
    if (!method) return std::unexpected(std::move(method.error()));
    // An object without __arrow_c_array__ takes the pyarrow path, which requires a
    // pyarrow.RecordBatch.
    if (!*method) return import_pyarrow(object);

    auto exported = call_arrow_c_array(method->get());
    if (!exported) return std::unexpected(std::move(exported.error()));
    // A released schema is reported by the Arrow layer; its format may no longer be readable.
    const ArrowSchema* schema = exported->schema.get();
    // "+s" is the Arrow C data interface format for a struct; a null format or a released schema
    // is passed on to from_struct without this check.
    if (!exported->schema.is_released() && schema->format != nullptr &&
        std::strcmp(schema->format, "+s") != 0)
        return type_error("Expected Struct type from __arrow_c_array.");
    auto batch = arrow::RecordBatch::from_struct(std::move(exported->schema),
                                                 std::move(exported->array));
    if (!batch) return value_error(batch.error().message());
    return std::move(*batch);
}

}  // namespace velkor::py
