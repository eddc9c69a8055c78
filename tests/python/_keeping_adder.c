/* C code that keeps its own reference to a polynomial and returns kept + x
   as its last act, which the compiler turns into a jump to PyNumber_Add:
   its frame leaves the C stack, and when the interpreter called it directly
   (an iterator's next, a builtin call it has specialised), PyNumber_Add
   seems to be called by the interpreter itself. */
#include <Python.h>

typedef struct {
    PyObject_HEAD
    PyObject *a, *b;
    Py_ssize_t n;
} Adder;

static PyObject *adder_new(PyTypeObject *t, PyObject *args, PyObject *kw) {
    PyObject *a, *b;
    Py_ssize_t n;
    if (!PyArg_ParseTuple(args, "OOn", &a, &b, &n)) return NULL;
    Adder *s = (Adder *)t->tp_alloc(t, 0);
    if (!s) return NULL;
    Py_INCREF(a);
    Py_INCREF(b);
    s->a = a;
    s->b = b;
    s->n = n;
    return (PyObject *)s;
}

static void adder_dealloc(Adder *s) {
    Py_XDECREF(s->a);
    Py_XDECREF(s->b);
    Py_TYPE(s)->tp_free(s);
}

/* Yields a + b, n times. */
static PyObject *adder_next(Adder *s) {
    if (s->n <= 0) return NULL;
    s->n--;
    return PyNumber_Add(s->a, s->b);
}

static PyObject *adder_a(Adder *s, void *c) {
    Py_INCREF(s->a);
    return s->a;
}

static PyGetSetDef adder_getset[] = {{"a", (getter)adder_a, NULL, NULL, NULL}, {NULL}};

static PyTypeObject AdderType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "_keeping_adder.Adder",
    .tp_basicsize = sizeof(Adder),
    .tp_dealloc = (destructor)adder_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_new = adder_new,
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = (iternextfunc)adder_next,
    .tp_getset = adder_getset,
};

static PyObject *stored = NULL;

static PyObject *keep(PyObject *m, PyObject *o) {
    Py_INCREF(o);
    Py_XSETREF(stored, o);
    Py_RETURN_NONE;
}

static PyObject *kept(PyObject *m, PyObject *unused) {
    Py_INCREF(stored);
    return stored;
}

static PyObject *plus(PyObject *m, PyObject *o) { return PyNumber_Add(stored, o); }

static PyMethodDef methods[] = {
    {"keep", keep, METH_O, NULL}, {"kept", kept, METH_NOARGS, NULL}, {"plus", plus, METH_O, NULL}, {NULL}};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "_keeping_adder", NULL, -1, methods};

PyMODINIT_FUNC PyInit__keeping_adder(void) {
    if (PyType_Ready(&AdderType) < 0) return NULL;
    PyObject *m = PyModule_Create(&module);
    if (m && PyModule_AddObjectRef(m, "Adder", (PyObject *)&AdderType) < 0) Py_CLEAR(m);
    return m;
}
