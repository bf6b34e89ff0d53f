#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"

namespace tabrix::arrkit {

void add_categories(py::module_& m) {}

}  // namespace tabrix::arrkit
