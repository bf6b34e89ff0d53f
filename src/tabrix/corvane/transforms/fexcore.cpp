#include "native/pyclass.hpp"

PYBIND11_MODULE(fexcore, m) {}
