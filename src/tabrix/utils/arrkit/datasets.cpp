// DatasetS: holds a caller's frame (anything with `columns`, item access and
// `withColumn`) and tells regression from classification targets.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"

namespace tabrix::arrkit {

void add_datasets(py::module_& m) {
  py::module_ mod = m;
  tabrix::ClassBuilder(mod, "DatasetS")
      // The frame is the only state: stored as `df`, never copied.
      .method("__init__", {"dataframe"},
              [](py::handle self, tabrix::Args& args) -> py::object {
                py::setattr(self, "df", args["dataframe"]);
                return py::none();
              })
      .method("AddNewColumns", {"fun"},
              [](py::handle self, tabrix::Args& args) -> py::object {
                py::object fun = args["fun"];
                // Names are taken up front, so added columns are not processed again.
                py::list names(self.attr("df").attr("columns"));
                py::str prefix("log");
                for (py::handle name : names) {
                  py::object frame = self.attr("df");
                  PyObject* joined = PyNumber_Add(prefix.ptr(), name.ptr());
                  if (!joined) throw py::error_already_set();
                  py::object new_name = py::reinterpret_steal<py::object>(joined);
                  py::object values = fun(frame[name]);
                  py::setattr(self, "df", frame.attr("withColumn")(new_name, values));
                }
                return py::none();
              })
      .static_method("GetTargetType", {"y"},
                     [mod](tabrix::Args& args) -> py::object {
                       py::object regression = mod.attr("FC").attr("is_not_categorical")(args["y"]);
                       return py::str(tabrix::truthy(regression) ? "regression" : "classification");
                     })
      .finish();
}

}  // namespace tabrix::arrkit
