#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
void add_resolve_basic_datatypes(py::module_&) {}
void add_tablekit(py::module_&) {}
}  // namespace fexcore
