#include "native/pyclass.hpp"

PYBIND11_MODULE(tablekit, m) {}
