#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
void add_search_space(py::module_&) {}
}  // namespace fexcore
