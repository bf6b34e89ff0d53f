// Precompiled once in tabrix_native and reused by every module.
#pragma once
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/numpy.h>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "native/pyinit.hpp"
