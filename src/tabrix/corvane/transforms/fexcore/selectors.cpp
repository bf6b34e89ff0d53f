#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
void add_selectors(py::module_&) {}
}  // namespace fexcore
