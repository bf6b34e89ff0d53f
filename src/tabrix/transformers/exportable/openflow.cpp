// tabrix.transformers.exportable.openflow: a checked and logged pass-through.
#include "tabrix/transformers/exportable/frame.hpp"

namespace py = pybind11;

// With no switch name and no work for fit or transform, the shared frame checks and logs X, then
// returns that same object.
PYBIND11_MODULE(openflow, m) {
  py::module_ mod = m;
  exportable::bind_frame_names(mod);

  tabrix::ClassBuilder cls = exportable::exportable_class(mod, "OpenFlowTransformer");
  cls.init({});
  exportable::add_frame(cls, mod, {.name = "OpenFlowTransformer", .transform_asserts_2d = true}, nullptr, nullptr);
  cls.finish();
}
