// tabrix.detectors.basespot: TabrixDetector, the abstract base of detectors.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

PYBIND11_MODULE(basespot, m) {
  py::module_ mod = m;
  m.attr("abc") = tabrix::imported("abc");
  py::object abc = m.attr("abc");

  py::dict detect_notes;
  detect_notes["return"] = tabrix::imported("builtins").attr("bool");
  // With ABCMeta as metaclass and detect abstract, Python refuses to instantiate the class or any
  // subclass that leaves detect undefined. An override that calls up to this detect gets
  // NotImplementedError.
  tabrix::ClassBuilder(mod, "TabrixDetector", py::make_tuple(abc.attr("ABC")), abc.attr("ABCMeta"))
      .doc("A detector determines if the data has some particular feature, such as if it is sparse or dense")
      .abstract_method("detect", {},
                       [](py::handle, Args&) -> py::object { tabrix::raise(PyExc_NotImplementedError, py::tuple()); })
      .annotate("detect", detect_notes)
      .finish();
}
