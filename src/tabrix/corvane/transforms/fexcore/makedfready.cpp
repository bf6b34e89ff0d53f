#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
void add_make_df_ready(py::module_&) {}
}  // namespace fexcore
