// UnoMap: one stateless function applied to every eligible column.
#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
namespace {

using tabrix::Args;

// Text of col_dtypes[colid]; a failing read is recorded (column count, then
// the column) and raised again.
py::str dtype_text_logged(DtypeTexts& texts, py::handle df, py::ssize_t colid, py::ssize_t ncols) {
  // The text is read lazily, so a bad dtype entry shows up only when its column is reached; the
  // log then tells which column it was.
  try {
    return texts.at(colid);
  } catch (py::error_already_set&) {
    logger().attr("debug")(ncols);
    logger().attr("debug")(column_of(df, colid));
    throw;
  }
}

// The eligible positions; `tail_aligned` reads the constraint's column name
// from the end of col_names (the search space's way), else from the start.
py::list eligible_positions(py::handle self, py::handle df, py::handle col_names, py::handle col_dtypes,
                            bool tail_aligned) {
  const py::ssize_t ncols = column_count(df);
  py::object datatypes = self.attr("datatypes");
  // One reader serves the whole loop instead of being rebuilt for each column.
  DtypeTexts texts(col_dtypes);
  py::list positions;
  for (py::ssize_t colid = 0; colid < ncols; ++colid) {
    // The dtype test comes first, so the constraints run, and a name is looked up, only for
    // columns whose dtype is accepted.
    if (!dtype_accepted(dtype_text_logged(texts, df, colid, ncols), datatypes)) continue;
    py::ssize_t name_at = colid;
    // With 5 names and 3 columns, column 0 takes name 5 - 3 + 0 = 2 and column 2 takes name 4.
    // When both counts are equal, the two ways of reading agree.
    if (tail_aligned) name_at = static_cast<py::ssize_t>(py::len(col_names)) - ncols + colid;
    py::object name = col_names[py::int_(name_at)];
    if (tabrix::truthy(self.attr("all_fc_satisifed")(column_of(df, colid), name))) positions.append(colid);
  }
  return positions;
}

// The function has no state to learn, so fitting only records column metadata and the chosen
// positions. Returns None instead of self when fit_colids reports failure.
py::object fit(py::handle self, Args& args) {
  py::object X = args["X"];
  ColumnMeta meta = fit_column_meta(self, args);
  if (!fit_colids(self, X, meta.names, meta.dtypes)) return py::none();
  return py::reinterpret_borrow<py::object>(self);
}

// A numpy ufunc works element by element, so with no pool and the class's
// own exec_tr one call over the block of candidate columns and one cleaning
// pass give the same columns as a call and a cleaning per column, without
// reading X a column at a time. None where the per-column path applies.
py::object ufunc_block(py::handle self, const py::list& colids, py::handle X) {
  py::handle np = tabrix::imported("numpy");
  py::object fun = self.attr("fun");
  // The ufunc test stands before the nin and nout reads because a plain Python function lacks
  // those attributes. One input and one output are required: np.sqrt qualifies, np.add takes two
  // inputs and np.modf gives two outputs.
  if (colids.empty() || pooled(self) || !py::isinstance(fun, np.attr("ufunc")) ||
      py::cast<int>(fun.attr("nin")) != 1 || py::cast<int>(fun.attr("nout")) != 1)
    return py::none();
  py::object own_exec_tr = module().attr("UnoMap").attr("exec_tr");
  // A bound method exposes its function as __func__, so identity with UnoMap's own shows that
  // exec_tr is not overridden. An override, or a callable without __func__, falls back to the
  // per-column path and so still gets called.
  if (!py::getattr(self.attr("exec_tr"), "__func__", py::none()).is(own_exec_tr)) return py::none();
  // Equal counts are not enough, since the positions may be in another order. For three columns,
  // [0, 1, 2] lets X be used whole, while [0, 2, 1] must be picked by index.
  const bool every_column = static_cast<py::ssize_t>(colids.size()) == column_count(X) &&
                            tabrix::truthy(tabrix::compare(colids, Py_EQ, py::list(tabrix::imported("builtins").attr("range")(colids.size()))));
  // Using X directly spares the copy that indexing with a list makes. The ufunc gets no output
  // argument, so it writes to a new array and leaves X as it was. Otherwise the block's columns
  // follow the order of colids.
  py::object block = fun(every_column ? py::reinterpret_borrow<py::object>(X)
                                      : py::object(X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), colids)]));
  return clean_result(block, X);
}

py::object transform(py::handle self, Args& args) {
  py::object X = args["X"];
  // The indexing by slice and list in ufunc_block is numpy's; a DataFrame does not accept it.
  check(py::isinstance(X, tabrix::imported("numpy").attr("ndarray")));
  if (!transform_admissible(self, X)) return py::none();
  // A real list is needed, because ufunc_block compares it with a list of range and a tuple would
  // never be equal to a list.
  py::list colids(self.attr("colids_"));
  py::object block = ufunc_block(self, colids, X);
  py::list blocks;
  // None from ufunc_block means the shortcut does not apply. Here the positions themselves are
  // passed on, as exec_tr takes a column position and not an index into colids_.
  if (block.is_none()) blocks = run_exec_tr(self, colids, X, args["n_jobs"]);

  py::object name = self.attr("name");
  py::object names_in = self.attr("col_names_");
  py::object jsons_in = self.attr("col_as_json_objects_");
  NewColumns made(self, NewColumns::Order::made_first);
  // Each position yields one new column on both paths: the shared block is passed every time if
  // there is one, otherwise the result for that position.
  for (std::size_t i = 0; i < colids.size(); ++i)
    add_mapped_column(made, name, names_in, jsons_in, block.is_none() ? blocks[i] : block, {colids[i]});
  made.publish();
  // The shared block goes in once, after the loop. Two candidate columns thus give either one
  // block of two columns or two separate results.
  if (!block.is_none()) blocks.append(block);
  return self.attr("safe_computed_columns")(blocks, X, args["return_new_cols_only"]);
}

py::object exec_tr(py::handle self, Args& args) {
  py::object df = args["df_"];
  // The function sees one column at a time; its result is brought to column form before cleaning,
  // so that results can be joined side by side.
  py::object result = self.attr("fun")(column_of(df, args["colid"]));
  return clean_result(as_column_block(result), df);
}

}  // namespace

void add_unomap(py::module_& m) {
  py::object base = m.attr("CorvaneTransformer");
  tabrix::ClassBuilder(m, "UnoMap", py::make_tuple(base))
      .init({"fun",
             {"name", py::none()},
             {"datatypes", py::none()},
             {"feat_constraints", py::none()},
             {"tgraph", py::none()},
             {"apply_all", py::bool_(true)},
             {"col_names", py::none()},
             {"col_dtypes", py::none()},
             {"col_as_json_objects", py::none()}},
            [](py::handle self, Args& args) {
              tabrix::super_of(args.owner(), self).attr("__init__")();
              // The function's own name is read only when none was given, so a callable without
              // __name__, such as a functools.partial, needs an explicit name.
              if (args["name"].is_none()) py::setattr(self, "name", args["fun"].attr("__name__"));
              if (args["feat_constraints"].is_none()) py::setattr(self, "feat_constraints", py::list());
              // Read back from self, so the uid includes the default name set above.
              set_uid(self, "UnoMap-", self.attr("name"));
              return py::none();
            })
      .method("transform", {"X", {"n_jobs", py::int_(1)}, {"return_new_cols_only", py::bool_(false)}}, transform)
      .method("get_candidates_space_descriptor", {"df", "col_names", "col_dtypes"},
              [](py::handle self, Args& args) {
                py::object space = module().attr("CandidatesSpaceDescriptor")();
                // The search space matches names from the end of col_names, whereas get_candidates
                // matches from the start.
                space.attr("add_dimension_spec")(
                    eligible_positions(self, args["df"], args["col_names"], args["col_dtypes"], true));
                return space;
              })
      .method("get_candidates", {"df", "col_names", "col_dtypes"},
              [](py::handle self, Args& args) {
                py::list positions = eligible_positions(self, args["df"], args["col_names"], args["col_dtypes"], false);
                check_candidate_count(self, args["df"], args["col_names"], args["col_dtypes"], positions.size());
                return py::object(positions);
              })
      .method("namestr", {"obj", "namespace"}, namestr)
      .method("fit", {"X", "y", {"col_names", py::none()}, {"col_dtypes", py::none()}, {"col_as_json_objects", py::none()}},
              fit)
      .method("all_fc_satisifed", {"dfc", "col_name"}, constraints_method("feat_constraints"))
      .method("exec_tr", {"colid", "df_"}, exec_tr)
      .finish();
}

}  // namespace fexcore
