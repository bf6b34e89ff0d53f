#include "native/pyclass.hpp"

PYBIND11_MODULE(colprobe, m) {}
