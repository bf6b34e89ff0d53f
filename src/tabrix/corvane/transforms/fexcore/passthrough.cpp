// IdlePass (the no-op transform) and Relay (a proxy of a fitted transform).
#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {

using tabrix::Args;

// Defines a class that stands in for a transform that is already fitted. It takes over that
// transform's names on construction, its fit does nothing, and its transform delegates and then
// copies the column descriptions. The wrapped object must therefore be fitted before it is used
// here.
void add_relay(py::module_& m) {
  tabrix::ClassBuilder(m, "Relay", py::make_tuple(m.attr("CorvaneTransformer")))
      .init({"trobj"},
            [](py::handle self, Args& args) {
              tabrix::super_of(args.owner(), self).attr("__init__")();
              py::object trobj = args["trobj"];
              py::setattr(self, "long_name", trobj.attr("long_name"));
              // The uid equals the wrapped transform's long_name, so two proxies of one transform
              // share the same identity.
              py::setattr(self, "uid", self.attr("long_name"));
              py::setattr(self, "name", trobj.attr("name"));
              return py::none();
            })
      .method("fit", {"X", "y", "col_names", "col_dtypes"},
              [](py::handle self, Args&) { return py::reinterpret_borrow<py::object>(self); })
      .method("transform", {"X", {"n_jobs", py::int_(1)}},
              [](py::handle self, Args& args) {
                py::object trobj = self.attr("trobj");
                // Just X is forwarded; n_jobs is accepted for the common signature but not passed
                // on.
                py::object result = trobj.attr("transform")(args["X"]);
                // Copied after the call, not in the constructor, because the wrapped transform may
                // set these attributes while it transforms. Copying earlier could miss them or
                // pick up those of a former run.
                for (const char* name : {"new_column_names_", "new_column_dtypes_", "new_column_as_json_objects_"})
                  py::setattr(self, name, trobj.attr(name));
                return result;
              })
      .finish();
}

void add_idle_pass(py::module_& m) {
  tabrix::ClassBuilder(m, "IdlePass", py::make_tuple(m.attr("CorvaneTransformer")))
      .init({"fun", "name", "datatypes", "feat_constraints", {"tgraph", py::none()}},
            [](py::handle self, Args& args) {
              tabrix::super_of(args.owner(), self).attr("__init__")();
              // Discards the function that was passed in, since transform returns its input and
              // has nothing to apply.
              py::setattr(self, "fun", py::none());
              // Turns None into an empty list, so code that loops over the constraints needs no
              // special case.
              if (args["feat_constraints"].is_none()) py::setattr(self, "feat_constraints", py::list());
              set_uid(self, "IdlePass-", args["name"]);
              return py::none();
            })
      .method("transform", {"df", {"n_jobs", py::int_(1)}}, [](py::handle, Args& args) { return args["df"]; })
      .method("fit", {"X", "y"},
              [](py::handle self, Args&) {
                // No column ids are recorded, because this transform derives no columns.
                py::setattr(self, "colids_", py::list());
                return py::reinterpret_borrow<py::object>(self);
              })
      .finish();
}

}  // namespace fexcore
