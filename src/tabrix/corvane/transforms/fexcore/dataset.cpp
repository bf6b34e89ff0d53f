#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
void add_dataset_s(py::module_&) {}
}  // namespace fexcore
