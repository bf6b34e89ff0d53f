// tabrix.transformers.exportable.narrowcast: float64 input narrowed to float32.
#include "tabrix/transformers/exportable/frame.hpp"

namespace py = pybind11;

// Registers one class whose transform passes X to convert_float32 inside the shared frame; with
// activate_flag false, X itself is returned after the same checks and messages.
PYBIND11_MODULE(narrowcast, m) {
  py::module_ mod = m;
  exportable::bind_frame_names(mod);
  m.attr("convert_float32") = py::module_::import("tabrix.utils.arrkit").attr("convert_float32");

  tabrix::ClassBuilder cls = exportable::exportable_class(mod, "narrowcast");
  cls.doc("Transforms a float64 numpy array to float32").init({{"activate_flag", py::bool_(true)}});
  // No fit work is given, so fit only validates and logs; the 2-D assertion applies to transform
  // alone.
  exportable::add_frame(cls, mod, {.name = "narrowcast", .transform_asserts_2d = true, .switch_name = "activate_flag"},
                        nullptr, [mod](py::handle, const py::object& X) -> py::object {
                          // Anything but float64 comes back as the very same object.
                          return mod.attr("convert_float32")(X);
                        });
  cls.finish();
}
