#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
void add_relay(py::module_&) {}
void add_idle_pass(py::module_&) {}
}  // namespace fexcore
