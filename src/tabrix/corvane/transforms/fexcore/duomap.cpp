// DuoMap: one stateless function of two columns applied to every eligible
// ordered pair of distinct columns.
#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
namespace {

using tabrix::Args;

// Whether column i qualifies for argument 1 or 2. Only the first argument's
// dtype read is recorded on failure (all names, then the column).
bool qualifies(py::handle self, int arg, py::handle df, py::handle col_names, DtypeTexts& texts, py::ssize_t i) {
  // The caught error is no longer pending in the interpreter, so the logger calls can run before
  // it is thrown on. Errors that is_ordinary turns down skip the logging.
  py::str text;
  if (arg == 1) {
    try {
      text = texts.at(i);
    } catch (py::error_already_set& error) {
      if (!tabrix::is_ordinary(error)) throw;
      logger().attr("debug")(col_names);
      logger().attr("debug")(column_of(df, i));
      throw;
    }
  } else {
    text = texts.at(i);
  }
  // The dtype decides first, so constraints do not run on a column whose dtype is refused.
  if (!dtype_accepted(text, self.attr(arg == 1 ? "datatypes1" : "datatypes2"))) return false;
  py::object name = col_names[py::int_(i)];
  py::object check = self.attr(arg == 1 ? "all_fc1_satisifed" : "all_fc2_satisifed");
  return tabrix::truthy(check(column_of(df, i), name));
}

py::list qualifying(py::handle self, int arg, py::handle df, py::handle col_names, DtypeTexts& texts) {
  py::list out;
  const py::ssize_t ncols = column_count(df);
  for (py::ssize_t i = 0; i < ncols; ++i)
    if (qualifies(self, arg, df, col_names, texts, i)) out.append(i);
  return out;
}

// Enumerates ordered pairs: if columns 0 and 1 qualify for argument 1 and columns 1 and 2 for
// argument 2, the pairs are (0, 1), (0, 2) and (1, 2), with (1, 1) skipped. Argument 2 is tested
// again for each qualifying i, so without a tgraph its constraints can run several times on one
// column.
py::object get_candidates(py::handle self, Args& args) {
  py::object df = args["df"], names = args["col_names"], dtypes = args["col_dtypes"];
  const py::ssize_t ncols = column_count(df);
  DtypeTexts texts(dtypes);
  std::vector<std::pair<py::ssize_t, py::ssize_t>> pairs;
  for (py::ssize_t i = 0; i < ncols; ++i) {
    if (!qualifies(self, 1, df, names, texts, i)) continue;
    for (py::ssize_t j = 0; j < ncols; ++j) {
      if (j == i) continue;
      if (qualifies(self, 2, df, names, texts, j)) pairs.emplace_back(i, j);
    }
  }
  check_candidate_count(self, df, names, dtypes, pairs.size());

  py::object commutative = module().attr("TransformBase").attr("GetCommutativeTransformNames")();
  // For a commutative function (a, b) and (b, a) are one candidate. Pairs (0, 1), (1, 0), (1, 2)
  // are put smaller index first, which gives (0, 1) twice, and one copy is erased. The sort is
  // needed because std::unique removes only neighbouring duplicates.
  if (commutative.contains(self.attr("name"))) {
    for (auto& [a, b] : pairs)
      if (b < a) std::swap(a, b);
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  }
  py::list out;
  for (const auto& [a, b] : pairs) out.append(py::make_tuple(a, b));
  return out;
}

// The resolved datatypes are stored before the search space is built, since qualifies reads them
// from the object. `y` is accepted but not read.
py::object fit(py::handle self, Args& args) {
  py::object X = args["X"];
  ColumnMeta meta = fit_column_meta(self, args);
  py::object resolve = module().attr("resolve_basic_datatypes");
  py::setattr(self, "datatypes1", resolve(self.attr("datatypes1")));
  py::setattr(self, "datatypes2", resolve(self.attr("datatypes2")));
  py::object space = self.attr("get_candidates_space_descriptor")(X, meta.names, meta.dtypes);
  // Cleared first, so a failing draw does not leave the pairs of an earlier fit in place.
  py::setattr(self, "colid_pairs_", py::none());
  py::object pairs = capped_candidates(self, space);
  py::setattr(self, "colid_pairs_", pairs);
  // Only None leads to full enumeration; an empty draw is kept as the result. Each candidate is
  // rebuilt as a plain tuple of two positions.
  if (pairs.is_none()) {
    py::list all;
    for (py::handle c : self.attr("get_candidates")(X, meta.names, meta.dtypes))
      all.append(py::make_tuple(c[py::int_(0)], c[py::int_(1)]));
    py::setattr(self, "colid_pairs_", all);
  }
  return py::reinterpret_borrow<py::object>(self);
}

py::object transform(py::handle self, Args& args) {
  py::object X = args["X"];
  py::object pairs = self.attr("colid_pairs_");
  const auto count = static_cast<py::ssize_t>(py::len(pairs));
  // Results come back in pair order, so blocks[i] below belongs to pairs[i].
  py::list blocks = run_exec_tr(self, count, X, args["n_jobs"]);

  py::object name = self.attr("name");
  py::object names_in = self.attr("col_names_");
  py::object jsons_in = self.attr("col_as_json_objects_");
  NewColumns made(self);
  for (py::ssize_t i = 0; i < count; ++i) {
    py::object pair = pairs[py::int_(i)];
    add_mapped_column(made, name, names_in, jsons_in, blocks[i], {pair[py::int_(0)], pair[py::int_(1)]});
  }
  // Published after the loop, so a failure while naming leaves the attributes of the previous call
  // untouched.
  made.publish();
  return self.attr("safe_computed_columns")(blocks, X, args["return_new_cols_only"]);
}

// Reads colid_pairs_, so fit must have run. It may run in a pool worker and therefore hands its
// block back as the return value. An answer of shape (n,) becomes (n, 1); the added axis keeps a
// view a view, so clean_result still notices a function that returned one of its inputs.
py::object exec_tr(py::handle self, Args& args) {
  py::object df = args["df_"];
  py::object pair = self.attr("colid_pairs_")[args["i"]];
  py::object result = self.attr("fun")(column_of(df, pair[py::int_(0)]), column_of(df, pair[py::int_(1)]));
  return clean_result(as_column_block(result), df);
}

}  // namespace

// CorvaneTransformer is read from the module here, so it has to be registered before this runs.
void add_duomap(py::module_& m) {
  py::object base = m.attr("CorvaneTransformer");
  tabrix::ClassBuilder(m, "DuoMap", py::make_tuple(base))
      .init({"fun", "name", "datatypes1", "feat_constraints1", "datatypes2", "feat_constraints2",
             {"tgraph", py::none()},
             {"apply_all", py::bool_(true)},
             {"col_names", py::none()},
             {"col_dtypes", py::none()},
             {"col_as_json_objects", py::none()}},
            [](py::handle self, Args& args) {
              tabrix::super_of(args.owner(), self).attr("__init__")();
              // A callable without __name__, such as a functools.partial object, needs an explicit
              // name.
              if (args["name"].is_none()) py::setattr(self, "name", args["fun"].attr("__name__"));
              py::setattr(self, "_datatypes_converted", py::bool_(false));
              // constraints_pass iterates this attribute, which None would not allow; an empty
              // list accepts every column.
              if (args["feat_constraints1"].is_none()) py::setattr(self, "feat_constraints1", py::list());
              if (args["feat_constraints2"].is_none()) py::setattr(self, "feat_constraints2", py::list());
              // The uid keeps the name argument as given, None included.
              set_uid(self, "DuoMap-", args["name"]);
              return py::none();
            })
      .method("all_fc1_satisifed", {"dfc", "dfcname"}, constraints_method("feat_constraints1"))
      .method("all_fc2_satisifed", {"dfc", "dfcname"}, constraints_method("feat_constraints2"))
      .method("get_candidates_space_descriptor", {"df", "col_names", "col_dtypes"},
              [](py::handle self, Args& args) {
                py::object df = args["df"], names = args["col_names"], dtypes = args["col_dtypes"];
                py::object space = module().attr("CandidatesSpaceDescriptor")();
                // One text cache serves both passes, so a dtype object converted for argument 1 is
                // not converted again for argument 2.
                DtypeTexts texts(dtypes);
                py::list first = qualifying(self, 1, df, names, texts);
                py::list second = qualifying(self, 2, df, names, texts);
                space.attr("add_dimension_spec")(first);
                space.attr("add_dimension_spec")(second);
                return space;
              })
      .method("get_candidates", {"df", "col_names", "col_dtypes"}, get_candidates)
      .method("namestr", {"obj", "namespace"}, namestr)
      .method("fit", {"X", "y", {"col_names", py::none()}, {"col_dtypes", py::none()}, {"col_as_json_objects", py::none()}},
              fit)
      .method("exec_tr", {"i", "df_"}, exec_tr)
      .method("transform", {"X", {"n_jobs", py::int_(1)}, {"return_new_cols_only", py::bool_(false)}}, transform)
      .finish();
}

}  // namespace fexcore
