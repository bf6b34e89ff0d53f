// tabrix.transformers.exportable.numparse: NumParse, the columns marked as
// float strings turned into floats.
#include "tabrix/transformers/exportable/frame.hpp"

namespace py = pybind11;
using tabrix::Args;

// Registers a class that parses chosen columns of X and leaves the rest as they were. The
// constructor settles the list of missing-value markers, fit learns no parsing state, and
// transform walks dtypes_list beside the columns, writing parsed ones into an object copy so the
// caller's X is not written to here.
PYBIND11_MODULE(numparse, m) {
  py::module_ mod = m;
  exportable::bind_frame_names(mod);
  py::module_ arrkit = py::module_::import("tabrix.utils.arrkit");
  for (const char* name : {"global_missing_values_reference_list", "numpy_numparse", "setValueOrDefault"})
    m.attr(name) = arrkit.attr(name);

  tabrix::ClassBuilder cls = exportable::exportable_class(mod, "NumParse");
  cls.attr("__doc__", py::none());
  cls.init({"dtypes_list", {"missing_values_reference_list", py::none()}, {"activate_flag", py::bool_(true)}},
           [mod](py::handle self, Args& a) {
             // The shared markers stand for None, and are what get_params reports.
             py::setattr(self, "missing_values_reference_list",
                         mod.attr("setValueOrDefault")(a["missing_values_reference_list"],
                                                       mod.attr("global_missing_values_reference_list")));
             return py::none();
           });
  exportable::add_frame(
      cls, mod, {.name = "NumParse", .fit_asserts_2d = true, .switch_name = "activate_flag"}, nullptr,
      [mod](py::handle self, const py::object& X) -> py::object {
        // One copy with object elements (X.copy().astype(object) copies twice).
        py::object Y = py::type::handle_of(X).is(tabrix::imported("numpy").attr("ndarray"))
                           ? X.attr("astype")(tabrix::imported("builtins").attr("object"))
                           : X.attr("copy")().attr("astype")(tabrix::imported("builtins").attr("object"));
        py::object markers = self.attr("missing_values_reference_list");
        const py::str float_str("float_str");
        const py::slice all{py::none(), py::none(), py::none()};
        std::size_t j = 0;
        // Entries pair with columns by position: ["float_str", "int", "float_str"] parses columns
        // 0 and 2. Columns past the end of a shorter list stay as copied.
        for (py::handle dtype : self.attr("dtypes_list")) {
          if (tabrix::truthy(tabrix::compare(dtype, Py_EQ, float_str))) {
            // Always read from the input, never from the copy.
            py::tuple column = py::make_tuple(all, py::int_(j));
            Y[column] = mod.attr("numpy_numparse")(X[column], markers);
          }
          // Advances for skipped entries too, otherwise j would no longer be the column index.
          ++j;
        }
        // Y keeps object elements even when each column was parsed, so a caller needing a float
        // array must cast it.
        return Y;
      });
  cls.finish();
}
