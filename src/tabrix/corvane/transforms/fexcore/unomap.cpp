#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
void add_unomap(py::module_&) {}
}  // namespace fexcore
