/*
 * Hands engine vectors to NumPy without copying: the released buffer goes to a capsule, which
 * becomes the array's base. It also copies float64 arrays back into engine vectors through their
 * strides and byte order. take is the path shared by all three element types, and the copies share
 * one type check and one byte reader.
 */
#include "python_module/numpy_arrays.hpp"

#include <cstring>
#include <utility>

#include "python_module/numpy_api.hpp"

namespace velkor::py {
namespace {

constexpr const char* kBufferCapsule = "velkor.vector_buffer";

void free_buffer(PyObject* capsule) {
    FlatVector<double>::release_free(PyCapsule_GetPointer(capsule, kBufferCapsule));
}

template <class T>
PyRef take(FlatVector<T>&& values, int type) {
    // This returns before release() is called, so on this failure the vector still owns its
    // buffer.
    if (!ensure_numpy()) return {};
    npy_intp length = static_cast<npy_intp>(values.size());
    T* buffer = values.release();
    // The capsule owns the buffer from here on, also if the array cannot be made.
    PyRef owner = PyRef::steal(PyCapsule_New(buffer, kBufferCapsule, free_buffer));
    if (!owner) {
        FlatVector<T>::release_free(buffer);
        return {};
    }
    PyRef array = PyRef::steal(PyArray_SimpleNewFromData(1, &length, type, buffer));
    // If the array cannot be made, owner still holds the capsule, and dropping the capsule frees
    // the buffer.
    if (!array) return {};
    // The array takes over the capsule's reference, so from now on the array's lifetime decides
    // when the buffer is freed.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) < 0)
        return {};
    return array;
}

}  // namespace

PyRef take_into_array(ValueVector&& values) { return take(std::move(values), NPY_FLOAT64); }

PyRef take_into_array(ChoiceVector&& values) { return take(std::move(values), NPY_UINT64); }

namespace {

// The double at `at`, in the array's own byte order.
double read_double(const char* at, bool swapped) {
    // Reading through a byte copy avoids a misaligned double load, and swapping reverses all of
    // the double's bytes.
    unsigned char bytes[sizeof(double)];
    std::memcpy(bytes, at, sizeof bytes);
    if (swapped)
        for (std::size_t k = 0; k < sizeof bytes / 2; ++k)
            std::swap(bytes[k], bytes[sizeof bytes - 1 - k]);
    double value;
    std::memcpy(&value, bytes, sizeof bytes);
    return value;
}

PyArrayObject* float64_array(PyObject* object, int dimensions) {
    if (!PyArray_Check(object)) return nullptr;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    // Only NPY_DOUBLE arrays of the requested rank pass; float32 or integer arrays are refused,
    // not converted.
    if (PyArray_NDIM(array) != dimensions || PyArray_TYPE(array) != NPY_DOUBLE) return nullptr;
    return array;
}

}  // namespace

std::optional<ValueVector> copy_float64_vector(PyObject* object) {
    PyArrayObject* array = float64_array(object, 1);
    if (array == nullptr) return std::nullopt;
    const auto n = static_cast<std::size_t>(PyArray_DIM(array, 0));
    const char* data = PyArray_BYTES(array);
    const npy_intp stride = PyArray_STRIDE(array, 0);
    const bool swapped = !PyArray_ISNOTSWAPPED(array);
    // An array that is native-order, aligned and contiguous is copied in one span. With one
    // element or none, the stride does not matter.
    if (!swapped && PyArray_ISALIGNED(array) && (stride == sizeof(double) || n <= 1))
        return ValueVector(std::span<const double>(reinterpret_cast<const double*>(data), n));
    // For example, the reversed view of [1, 2, 3] has stride -8 and its data points at the 3, so
    // reading at i·stride gives 3, 2, 1.
    ValueVector out = ValueVector::uninitialized(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = read_double(data + static_cast<npy_intp>(i) * stride, swapped);
    return out;
}

std::optional<Float64Matrix> copy_float64_matrix(PyObject* object) {
    PyArrayObject* array = float64_array(object, 2);
    if (array == nullptr) return std::nullopt;
    const auto rows = static_cast<std::size_t>(PyArray_DIM(array, 0));
    const auto columns = static_cast<std::size_t>(PyArray_DIM(array, 1));
    const char* data = PyArray_BYTES(array);
    const bool swapped = !PyArray_ISNOTSWAPPED(array);
    // There is no contiguous shortcut here. For a C-ordered 2×3 array, the strides are 24 and 8,
    // so element (1, 2) is read 40 bytes in and stored at values[5].
    ValueVector values = ValueVector::uninitialized(rows * columns);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c)
            values[r * columns + c] =
                read_double(data + static_cast<npy_intp>(r) * PyArray_STRIDE(array, 0) +
                                static_cast<npy_intp>(c) * PyArray_STRIDE(array, 1),
                            swapped);
    return Float64Matrix{std::move(values), rows, columns};
}

PyRef take_into_array(FlatVector<std::int64_t>&& values) {
    return take(std::move(values), NPY_INT64);
}

}  // namespace velkor::py
