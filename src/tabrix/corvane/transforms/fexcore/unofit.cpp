// UnoFit: one fresh estimator fitted per eligible column; each of its output
// columns becomes a new column.
#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
namespace {

using tabrix::Args;

// `datatypes` is used as stored: fit has already resolved it.
py::list eligible(py::handle self, py::handle df, py::handle names, py::handle dtypes) {
  // The constraint test is looked up on self, so a subclass that overrides all_fc_satisifed
  // changes which columns are eligible.
  return eligible_columns(df, names, dtypes, self.attr("datatypes"), self.attr("all_fc_satisifed"));
}

// An estimator's output as an array, by the name of its type.
py::object output_array(py::object out) {
  if (type_named(out, "csr_matrix")) return out.attr("toarray")();
  // Only the first two items of a tuple count: a longer tuple loses the rest, and a shorter one
  // raises at the missing index.
  if (type_named(out, "tuple")) {
    py::list first_two;
    first_two.append(out[py::int_(0)]);
    first_two.append(out[py::int_(1)]);
    return module().attr("FreeMap").attr("get_df_from_tuple_of_series")(first_two).attr("values");
  }
  // An ndarray goes back as it is, with no reshaping, so a one-dimensional one stays
  // one-dimensional.
  if (type_named(out, "ndarray")) return out;
  if (type_named(out, "DataFrame")) return out.attr("values");
  if (type_named(out, "Series")) return as_column_block(out.attr("values"));
  // Any other type must offer toarray, as the other scipy sparse formats do; one without it raises
  // AttributeError here.
  return out.attr("toarray")();
}

// Runs each fitted estimator on its own column, then names and describes the resulting columns.
// Returns None, before reading any fitted state, when transform_admissible refuses X.
py::object transform(py::handle self, Args& args) {
  py::object X = args["X"];
  py::object name = self.attr("name");
  if (!transform_admissible(self, X)) return py::none();
  py::object colids = self.attr("colids_");
  // The number of positions is passed, not the positions, because exec_tr here takes an index into
  // colids_ and tobjects_.
  py::list outputs = run_exec_tr(self, py::len(colids), X, args["n_jobs"]);
  py::object names_in = self.attr("col_names_");
  py::object jsons_in = self.attr("col_as_json_objects_");
  NewColumns made(self);
  py::list blocks;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Output i belongs to the column at colids_[i]. With colids_ = [1, 4], output 1 comes from
    // column 4 and takes its name and description from entry 4 of the input metadata.
    py::object position = colids[py::int_(i)];
    py::list described;
    described.append(jsons_in[position]);
    py::str source = text_of(names_in[position]);
    // One estimator may yield several columns, so the whole array is handed over with its single
    // source; blocks gets its content only through this call.
    add_result_columns(made, blocks, output_array(outputs[i]), X, name, source, described,
                       OutputDescription::indexed_function);
  }
  made.publish();
  return self.attr("safe_computed_columns")(blocks, X, args["return_new_cols_only"]);
}

py::object fit(py::handle self, Args& args) {
  py::object X = args["X"];
  // Must come before the two reads below, which take names and dtypes back from self.
  fit_column_meta(self, args);
  py::object names = self.attr("col_names");
  py::object dtypes = self.attr("col_dtypes");
  // The resolved value replaces the stored one, and eligible reads it from self, so this has to
  // precede the choice of columns.
  py::setattr(self, "datatypes", module().attr("resolve_basic_datatypes")(self.attr("datatypes")));
  if (!fit_colids(self, X, names, dtypes)) return py::none();
  py::object colids = self.attr("colids_");
  py::list tobjects;
  // The list is attached while still empty and filled afterwards through the same object; if an
  // estimator fails to fit, tobjects_ holds those fitted before it.
  py::setattr(self, "tobjects_", tobjects);
  py::object tans_class = self.attr("tans_class");
  for (py::handle c : colids) {
    // A new instance per column keeps what one column taught from leaking into another. The class
    // is called with no arguments, so it must be constructible that way.
    py::object est = tans_class();
    // Appending in colids_ order is what makes tobjects_[i] the estimator for column colids_[i];
    // exec_tr relies on that pairing.
    tobjects.append(fitted(est, as_n_by_one(column_of(X, c.cast<py::ssize_t>()))));
  }
  return py::reinterpret_borrow<py::object>(self);
}

py::object exec_tr(py::handle self, Args& args) {
  py::object df = args["df_"];
  py::object i = args["i"];
  // The index i is turned into a column position first: with colids_ = [1, 4], i = 1 reads column
  // 4 but uses estimator 1.
  py::object position = self.attr("colids_")[i];
  py::object column = as_n_by_one(column_of(df, position.cast<py::ssize_t>()));
  py::object out = self.attr("tobjects_")[i].attr("transform")(column);
  // Sparse matrices (encoders), frames and tuples cannot be cleaned as they
  // come: clean their array form, which is what transform turns them into.
  if (tabrix::truthy(tabrix::imported("scipy.sparse").attr("issparse")(out))) {
    // The issparse test covers every scipy sparse format, where output_array knows only csr_matrix
    // by name.
    out = out.attr("toarray")();
  } else {
    if (type_named(out, "DataFrame") || type_named(out, "tuple")) out = output_array(out);
  }
  return clean_result(out, df);
}

}  // namespace

void add_unofit(py::module_& m) {
  py::object none = py::none();
  tabrix::ClassBuilder(m, "UnoFit", py::make_tuple(m.attr("CorvaneTransformer")))
      .init({"tans_class", "name", "datatypes", "feat_constraints", {"tgraph", none}, {"apply_all", py::bool_(true)},
             {"col_names", none}, {"col_dtypes", none}, {"col_as_json_objects", none}},
            [](py::handle self, Args& args) {
              tabrix::super_of(args.owner(), self).attr("__init__")();
              py::object name = args["name"];
              // Without a name, the object is called after the type of its estimator.
              py::setattr(self, "name", name.is_none() ? type_name_of(args["tans_class"]) : name);
              if (args["feat_constraints"].is_none()) py::setattr(self, "feat_constraints", py::list());
              set_uid(self, "UnoFit-", name);
              return py::none();
            })
      .method("transform", {"X", {"n_jobs", py::int_(1)}, {"return_new_cols_only", py::bool_(false)}}, transform)
      .method("get_candidates_space_descriptor", {"df", "col_names", "col_dtypes"},
              [](py::handle self, Args& args) {
                py::object space = module().attr("CandidatesSpaceDescriptor")();
                // The eligible columns form the single dimension of the search space, since a
                // candidate is one column.
                space.attr("add_dimension_spec")(eligible(self, args["df"], args["col_names"], args["col_dtypes"]));
                return space;
              })
      .method("get_candidates", {"df", "col_names", "col_dtypes"},
              [](py::handle self, Args& args) {
                py::list found = eligible(self, args["df"], args["col_names"], args["col_dtypes"]);
                check_candidate_count(self, args["df"], args["col_names"], args["col_dtypes"], found.size());
                return py::object(found);
              })
      .method("namestr", {"obj", "namespace"}, namestr)
      .method("fit", {"X", "y", {"col_names", none}, {"col_dtypes", none}, {"col_as_json_objects", none}}, fit)
      .method("all_fc_satisifed", {"dfc", "dfcname"}, constraints_method("feat_constraints"))
      .method("exec_tr", {"i", "df_"}, exec_tr)
      .finish();
}

}  // namespace fexcore
