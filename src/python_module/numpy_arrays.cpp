#include "python_module/numpy_arrays.hpp"

#include <cstring>

#include "python_module/numpy_api.hpp"

namespace velkor::py {
namespace {

constexpr const char* kBufferCapsule = "velkor.vector_buffer";

void free_buffer(PyObject* capsule) {
    FlatVector<double>::release_free(PyCapsule_GetPointer(capsule, kBufferCapsule));
}

template <class T>
PyRef take(FlatVector<T>&& values, int type) {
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
    if (!array) return {};
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) < 0)
        return {};
    return array;
}

}  // namespace

PyRef take_into_array(ValueVector&& values) { return take(std::move(values), NPY_FLOAT64); }

PyRef take_into_array(ChoiceVector&& values) { return take(std::move(values), NPY_UINT64); }

std::optional<ValueVector> copy_float64_vector(PyObject* object) {
    if (!PyArray_Check(object)) return std::nullopt;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != NPY_DOUBLE) return std::nullopt;
    const auto n = static_cast<std::size_t>(PyArray_DIM(array, 0));
    const char* data = PyArray_BYTES(array);
    const npy_intp stride = PyArray_STRIDE(array, 0);
    const bool swapped = !PyArray_ISNOTSWAPPED(array);
    if (!swapped && PyArray_ISALIGNED(array) && (stride == sizeof(double) || n <= 1))
        return ValueVector(std::span<const double>(reinterpret_cast<const double*>(data), n));
    ValueVector out = ValueVector::uninitialized(n);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char bytes[sizeof(double)];
        std::memcpy(bytes, data + static_cast<npy_intp>(i) * stride, sizeof bytes);
        if (swapped)
            for (std::size_t k = 0; k < sizeof bytes / 2; ++k)
                std::swap(bytes[k], bytes[sizeof bytes - 1 - k]);
        std::memcpy(&out[i], bytes, sizeof bytes);
    }
    return out;
}

PyRef take_into_array(FlatVector<std::int64_t>&& values) {
    return take(std::move(values), NPY_INT64);
}

}  // namespace velkor::py
