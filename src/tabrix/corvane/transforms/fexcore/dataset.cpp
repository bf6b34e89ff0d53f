// DatasetS: a holder of a data set whose frame can add derived columns.
#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {

using tabrix::Args;

// The frame's type is not checked; AddNewColumns needs only `columns`, `withColumn` and indexing
// by name from it.
void add_dataset_s(py::module_& m) {
  tabrix::ClassBuilder(m, "DatasetS")
      // Keeps the frame as `df` only (not under the parameter's name).
      .method("__init__", {"dataframe"},
              [](py::handle self, Args& args) {
                py::setattr(self, "df", args["dataframe"]);
                return py::none();
              })
      .method("AddNewColumns", {"fun"},
              [](py::handle self, Args& args) {
                py::object fun = args["fun"];
                // The names are copied into a list before the loop, because each pass replaces df.
                // Columns a and b thus gain loga and logb, and no pass takes loga as its input.
                py::list names(self.attr("df").attr("columns"));
                for (py::handle name : names) {
                  // Read again on each pass: withColumn returns a new frame, and starting from the
                  // first one every time would keep only the last added column.
                  py::object df = self.attr("df");
                  py::object with_column = df.attr("withColumn");
                  py::object new_name = py::str("log") + py::reinterpret_borrow<py::object>(name);
                  py::object column = df[name];
                  py::setattr(self, "df", with_column(new_name, fun(column)));
                }
                return py::none();
              })
      .static_method("GetTargetType", {"y"},
                     [](Args& args) {
                       py::object test = module().attr("colprobe").attr("is_not_categorical");
                       return py::object(py::str(tabrix::truthy(test(args["y"])) ? "regression" : "classification"));
                     })
      .finish();
}

}  // namespace fexcore
