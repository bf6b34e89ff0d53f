#include "native/pyclass.hpp"

PYBIND11_MODULE(fexaddons, m) {}
