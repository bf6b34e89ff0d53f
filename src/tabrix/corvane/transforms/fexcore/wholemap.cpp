// WholeMap: one estimator fitted on all columns at once; each of its output
// columns becomes a new column.
#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
namespace {

using tabrix::Args;

// Builds the one candidate this transformer has: for three columns (0, 1, 2), and for no columns
// an empty tuple. Dtypes play no part in the choice.
py::tuple all_positions(py::handle df) {
  const long m = static_cast<long>(column_count(df));
  py::tuple positions(m);
  for (long j = 0; j < m; ++j) positions[j] = py::int_(j);
  return positions;
}

}  // namespace

void add_wholemap(py::module_& m) {
  py::object none = py::none();
  tabrix::ClassBuilder(m, "WholeMap", py::make_tuple(m.attr("CorvaneTransformer")))
      .init({"tans_class", "name", {"tgraph", none}, {"apply_all", py::bool_(true)}, {"col_names", none},
             {"col_dtypes", none}, {"col_as_json_objects", none}},
            [](py::handle self, Args& args) {
              tabrix::super_of(args.owner(), self).attr("__init__")();
              py::object name = args["name"];
              // Without a name, the object is called after the type of its estimator.
              py::setattr(self, "name", name.is_none() ? type_name_of(args["tans_class"]) : name);
              set_uid(self, "WholeMap-", name);
              return py::none();
            })
      .method("get_candidates_space_descriptor", {"df", "col_names", "col_dtypes"},
              [](py::handle, Args& args) {
                // The space holds a single point, all columns together, so names and dtypes are
                // not consulted.
                return module().attr("SingletonCandidateSpaceDescriptor")(all_positions(args["df"]));
              })
      .method("get_candidates", {"df", "col_names", "col_dtypes"},
              [](py::handle self, Args& args) {
                py::tuple positions = all_positions(args["df"]);
                py::list expected;
                expected.append(positions);
                // Cross-checks the two ways of listing candidates, and only with asserts on, as it
                // builds a whole descriptor. The descriptor is asked of self, so an override that
                // disagrees with this list is caught.
                if (asserts_on()) {
                  py::object space =
                      self.attr("get_candidates_space_descriptor")(args["df"], args["col_names"], args["col_dtypes"]);
                  py::list described;
                  described.append(space.attr("get_candidate")(0));
                  check(described.equal(expected));
                }
                return py::object(expected);
              })
      .method("fit",
              {"X", "y", {"col_names", py::none()}, {"col_dtypes", py::none()}, {"col_as_json_objects", py::none()}},
              [](py::handle self, Args& args) {
                py::object X = args["X"];
                py::object np = module().attr("np");
                fit_column_meta(self, args);
                py::object est = self.attr("get_obj_clone_or_new_class_obj")(self.attr("tans_class"));
                // Stored before fitting, so that an estimator whose fit returns None is still
                // found by transform.
                py::setattr(self, "trans_class_obj_", est);
                // Asked of self, so an override decides the columns. The first entry of cands is
                // used both here and in transform, which keeps the columns the same in both.
                py::object cands = self.attr("get_candidates")(X, self.attr("col_names"), self.attr("col_dtypes"));
                py::setattr(self, "cands", cands);
                // Column products that overflow mean the estimator would work in
                // infinities: fit on float64 instead.
                // The check is ours: its own overflow is expected, not worth a warning.
                py::object quiet = np.attr("errstate")(py::arg("over") = "ignore", py::arg("invalid") = "ignore");
                // The context manager is entered by hand, so each way out of the product has to
                // call __exit__, or the caller's numpy error settings would stay changed.
                quiet.attr("__enter__")();
                py::object gram;
                try {
                  // Entry (i, j) is the sum of products of columns i and j, so the result has one
                  // row and one column per input column. In float32, a value of 1e20 squares to
                  // 1e40, beyond the limit of about 3.4e38, and becomes infinite; float64 holds
                  // it.
                  gram = np.attr("matmul")(X.attr("T"), X);
                } catch (py::error_already_set&) {
                  // Restores the error settings before the exception travels on; the three None
                  // values tell the manager that it has nothing to handle.
                  quiet.attr("__exit__")(py::none(), py::none(), py::none());
                  throw;
                }
                quiet.attr("__exit__")(py::none(), py::none(), py::none());
                py::object data = X;
                // Only infinities trigger the conversion, not NaN. The conversion makes a new
                // array, so the caller's X keeps its dtype.
                if (tabrix::truthy(np.attr("isinf")(gram).attr("any")()))
                  data = X.attr("astype")(np.attr("float64"));
                py::object answer = est.attr("fit")(columns_of(data, cands[py::int_(0)]));
                // Whatever fit returns takes over as the fitted object, be it the estimator
                // itself, as is the scikit-learn custom, or another one.
                if (!answer.is_none()) py::setattr(self, "trans_class_obj_", answer);
                return py::reinterpret_borrow<py::object>(self);
              })
      .method("transform", {"X", {"n_jobs", py::int_(1)}, {"return_new_cols_only", py::bool_(false)}},
              [](py::handle self, Args& args) {
                py::object X = args["X"];
                py::object np = module().attr("np");
                py::object picked = columns_of(X, self.attr("cands")[py::int_(0)]);
                py::object out = self.attr("trans_class_obj_").attr("transform")(picked);
                // Cleaned before the loop below, so the recorded dtypes are those of the columns
                // actually returned.
                out = clean_result(out, X);
                py::object name = self.attr("name");
                py::object names_in = self.attr("col_names_");
                py::object describe = module().attr("TableKit").attr("get_json_for_name");
                py::list new_names, new_dtypes, new_jsons;
                // Counted on the output, since an estimator may return more or fewer columns than
                // it was given.
                const py::ssize_t k = column_count(out);
                for (py::ssize_t i = 0; i < k; ++i) {
                  py::object proposed = name + py::str("_" + std::to_string(i));
                  // Names made so far are searched together with the input names, so a new column
                  // clashes with neither. With the name "pca" the proposals run "pca_0", "pca_1"
                  // and so on.
                  py::object unique =
                      module().attr("TableKit").attr("get_unique_column_name")(proposed, new_names + names_in);
                  new_names.append(unique);
                  new_dtypes.append(column_of(out, i).attr("dtype"));
                  new_jsons.append(describe(unique));
                }
                // Set ahead of both returns, so the metadata describes only the new columns
                // whichever form is asked for.
                py::setattr(self, "new_column_names_", new_names);
                py::setattr(self, "new_column_dtypes_", new_dtypes);
                py::setattr(self, "new_column_as_json_objects_", new_jsons);
                if (tabrix::truthy(args["return_new_cols_only"])) return out;
                // Input columns come first: with five of them and two new ones, the new ones stand
                // at positions 5 and 6.
                return np.attr("concatenate")(py::make_tuple(X, out), py::arg("axis") = 1);
              })
      .finish();
}

}  // namespace fexcore
