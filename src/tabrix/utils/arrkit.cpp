#include "native/pyclass.hpp"

PYBIND11_MODULE(arrkit, m) {}
