// tabrix.transformers.tinyset: TinySet, the base of small-data transformers,
// whose is_valid tries fit_transform and reports a failure as False.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

// Defines a transformer base class that judges data by trying it: is_valid runs the instance's own
// fit_transform on X, discards the result and answers True if nothing was raised. An ordinary
// exception becomes a logged warning and False.
PYBIND11_MODULE(tinyset, m) {
  py::module_ mod = m;
  m.attr("logging") = tabrix::imported("logging");
  m.attr("np") = tabrix::imported("numpy");
  m.attr("TabrixTransformer") = py::module_::import("tabrix.transformers.basestep").attr("TabrixTransformer");
  tabrix::bind_logger(mod);

  py::dict notes;
  notes["X"] = m.attr("np").attr("ndarray");
  notes["return"] = tabrix::imported("builtins").attr("bool");
  tabrix::ClassBuilder(mod, "TinySet", py::make_tuple(m.attr("TabrixTransformer")))
      .init({},
            [](py::handle self, Args& args) {
              // Lookup starts from the class that owns this method, not from the type of self;
              // otherwise an instance of a subclass would find this same constructor again and
              // recurse.
              tabrix::super_of(args.owner(), self).attr("__init__")();
              return py::none();
            })
      .method("is_valid", {"X"},
              [mod](py::handle self, Args& args) -> py::object {
                py::object X = args["X"];
                try {
                  // Trying a transformer fits it: the fitted state stays.
                  self.attr("fit_transform")(X);
                  return py::bool_(true);
                } catch (py::error_already_set& error) {
                  // Other exceptions go on to the caller unchanged instead of being reported as
                  // invalid data.
                  if (!tabrix::is_ordinary(error)) throw;
                  py::object message = py::str("Transfomer {0}, error in fit_transform, type(X): {1}, error={2!s}")
                                           .attr("format")(self.attr("__class__").attr("__name__"),
                                                           py::type::handle_of(X), error.value());
                  // Passing the exception itself as exc_info lets logging add its traceback to the
                  // warning.
                  mod.attr("logger").attr("warning")(message, py::arg("exc_info") = error.value());
                  return py::bool_(false);
                }
              })
      .annotate("is_valid", notes)
      .finish();
}
