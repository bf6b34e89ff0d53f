#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
void add_duomap(py::module_&) {}
}  // namespace fexcore
