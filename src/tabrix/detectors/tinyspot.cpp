// tabrix.detectors.tinyspot: TinySpot, the base of small-data detectors, whose
// is_valid tries detection and reports a failure as False.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

PYBIND11_MODULE(tinyspot, m) {
  py::module_ mod = m;
  m.attr("logging") = tabrix::imported("logging");
  m.attr("TabrixDetector") = py::module_::import("tabrix.detectors.basespot").attr("TabrixDetector");
  tabrix::bind_logger(mod);

  py::dict notes;
  notes["return"] = tabrix::imported("builtins").attr("bool");
  tabrix::ClassBuilder(mod, "TinySpot", py::make_tuple(m.attr("TabrixDetector")))
      .method("is_valid", {"*args", "**kwargs"},
              [mod](py::handle self, Args& args) -> py::object {
                py::tuple positional = args["args"];
                py::dict keywords(args["kwargs"]);  // a fresh dict with the same items
                try {
                  // Whether detection runs, not what it finds.
                  self.attr("detect")(*positional, **keywords);
                  return py::bool_(true);
                } catch (py::error_already_set& error) {
                  if (!tabrix::is_ordinary(error)) throw;
                  mod.attr("logger").attr("warning")("The detector is invalid.", py::arg("exc_info") = error.value());
                  return py::bool_(false);
                }
              })
      .annotate("is_valid", notes)
      .finish();
}
