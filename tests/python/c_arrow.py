"""Arrow C Data Interface structs made by hand with ctypes, for producers the tests control
to the byte: their release callbacks are Python code and count their calls."""

import ctypes


class ArrowSchema(ctypes.Structure):
    pass


class ArrowArray(ctypes.Structure):
    pass


ReleaseSchema = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
ReleaseArray = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))

ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p),
    ("name", ctypes.c_char_p),
    ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
    ("dictionary", ctypes.POINTER(ArrowSchema)),
    ("release", ReleaseSchema),
    ("private_data", ctypes.c_void_p),
]
ArrowArray._fields_ = [
    ("length", ctypes.c_int64),
    ("null_count", ctypes.c_int64),
    ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
    ("dictionary", ctypes.POINTER(ArrowArray)),
    ("release", ReleaseArray),
    ("private_data", ctypes.c_void_p),
]

CapsuleDestructor = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
PyCapsule_New = ctypes.pythonapi.PyCapsule_New
PyCapsule_New.restype = ctypes.py_object
PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, CapsuleDestructor]
# The destructor gets the dying capsule's address: it must not become a new reference.
PyCapsule_GetPointer = ctypes.pythonapi.PyCapsule_GetPointer
PyCapsule_GetPointer.restype = ctypes.c_void_p
PyCapsule_GetPointer.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
PyCapsule_GetName = ctypes.pythonapi.PyCapsule_GetName
PyCapsule_GetName.restype = ctypes.c_char_p
PyCapsule_GetName.argtypes = [ctypes.c_void_p]


def _release_the_struct(kind):
    def destructor(address):
        # A compliant producer releases a struct that nobody took out of its capsule.
        name = PyCapsule_GetName(address)
        pointer = ctypes.cast(PyCapsule_GetPointer(address, name), ctypes.POINTER(kind))
        if pointer.contents.release:
            pointer.contents.release(pointer)

    return CapsuleDestructor(destructor)


DESTROY_SCHEMA = _release_the_struct(ArrowSchema)
DESTROY_ARRAY = _release_the_struct(ArrowArray)
NO_DESTRUCTOR = CapsuleDestructor()


def capsule(struct, name, destructor=NO_DESTRUCTOR):
    return PyCapsule_New(ctypes.addressof(struct), name, destructor)


class Node:
    """One array with its schema, keeping its buffers and children alive. Every struct's
    release callback counts its calls on its node.

    With `spare_slots`, the buffer and child pointer arrays get one null slot more than they
    announce (so a count one too high reads a null) and the child pointers are set even
    without children; without, a childless node has null child pointers."""

    def __init__(self, format, length, buffers, children=(), name=b"", dictionary=None,
                 spare_slots=False):
        self.children = list(children)
        self.dictionary = dictionary
        self.buffers = list(buffers)
        self.schema = ArrowSchema()
        self.array = ArrowArray()
        self.schema.format = format
        self.schema.name = name
        self.array.length = length
        count = len(self.children)
        buffer_slots = len(buffers) + 1 if spare_slots else max(len(buffers), 1)
        child_slots = count + 1 if spare_slots else max(count, 1)
        self.buffer_pointers = (ctypes.c_void_p * buffer_slots)(
            *[None if b is None else ctypes.addressof(b) for b in buffers]
        )
        self.array.n_buffers = len(buffers)
        self.array.buffers = self.buffer_pointers
        self.schema_children = (ctypes.POINTER(ArrowSchema) * child_slots)(
            *[ctypes.pointer(c.schema) for c in self.children]
        )
        self.array_children = (ctypes.POINTER(ArrowArray) * child_slots)(
            *[ctypes.pointer(c.array) for c in self.children]
        )
        self.schema.n_children = self.array.n_children = count
        if count or spare_slots:
            self.schema.children = self.schema_children
            self.array.children = self.array_children
        if dictionary is not None:
            self.schema.dictionary = ctypes.pointer(dictionary.schema)
            self.array.dictionary = ctypes.pointer(dictionary.array)
        self.releases = {"schema": 0, "array": 0}
        self.schema.release = self._release_schema = ReleaseSchema(self._count("schema"))
        self.array.release = self._release_array = ReleaseArray(self._count("array"))

    def _count(self, which):
        def release(pointer):
            self.releases[which] += 1
            pointer.contents.release = (ReleaseSchema if which == "schema" else ReleaseArray)()

        return release

    def __arrow_c_array__(self):
        return (
            capsule(self.schema, b"arrow_schema", DESTROY_SCHEMA),
            capsule(self.array, b"arrow_array", DESTROY_ARRAY),
        )
