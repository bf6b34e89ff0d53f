#include "native/pyclass.hpp"

PYBIND11_MODULE(fexbits, m) {}
