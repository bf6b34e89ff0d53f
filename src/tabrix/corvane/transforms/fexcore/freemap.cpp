// FreeMap: a function or estimator applied to tuples of distinct columns, one
// argument position each with its own data types and constraints.
#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
namespace {

using tabrix::Args;

// Applies one function or estimator to tuples of distinct column positions and turns the results
// into new columns. The constructor picks the mode: "B" when the wrapped object has callable fit
// and transform, otherwise "A" for a plain function. Fitting stores the tuples in candidates_,
// either a capped draw from the search space or the full enumeration, and in mode "B" also one
// fitted estimator per tuple in tobjects_. Transforming walks candidates_ in the same order,
// brings each raw result to an array and hands the blocks on together, so fit has to come first.
bool has_callable(py::handle obj, const char* name) {
  return py::hasattr(obj, name) && PyCallable_Check(obj.attr(name).ptr());
}

// Eligible column positions for argument position k, ascending.
py::list eligible_for(py::handle self, py::handle df, py::ssize_t k, py::handle names, py::handle dtypes) {
  // Both per-argument lists are indexed by k, which is why the constructor insists that their
  // lengths equal arg_count.
  py::object types = module().attr("resolve_basic_datatypes")(self.attr("datatypes_list")[py::int_(k)]);
  py::object fcs = self.attr("feat_constraints_list")[py::int_(k)];
  // The bound all_fc_satisifed method is passed as the callback that tests the constraints, so a
  // subclass that overrides it changes eligibility too.
  return eligible_columns(df, names, dtypes, types, self.attr("all_fc_satisifed"), fcs);
}

// A one-argument search space yields bare column ids; the class works on
// tuples, so a capped draw is brought to that form.
py::object as_tuple(py::handle candidate) {
  if (py::isinstance<py::tuple>(candidate)) return py::reinterpret_borrow<py::object>(candidate);
  return py::make_tuple(candidate);
}

// The raw result of one candidate as an array, by the name of its class.
py::object result_array(py::object raw) {
  py::module_& mod = module();
  if (type_named(raw, "csr_matrix")) return raw.attr("toarray")();
  // A tuple that starts with a Series is joined by pandas; other tuples are joined by numpy below.
  // An empty tuple also goes to numpy, where concatenate raises because it has nothing to join.
  if (type_named(raw, "tuple")) {
    py::tuple parts = py::reinterpret_borrow<py::tuple>(raw);
    if (parts.size() > 0 && type_named(parts[0], "Series")) {
      py::list first_two;
      first_two.append(parts[0]);
      first_two.append(parts[1]);
      return mod.attr("FreeMap").attr("get_df_from_tuple_of_series")(first_two).attr("values");
    }
    py::object np = mod.attr("np");
    py::list blocks;
    for (py::handle part : parts) {
      py::object block = np.attr("asarray")(part);
      // Concatenation along axis 1 needs two-dimensional blocks, so flat parts become single
      // columns first. Two flat parts of 5 values turn into two (5, 1) blocks and give a (5, 2)
      // result.
      blocks.append(ndim_of(block) == 1 ? as_n_by_one(block) : block);
    }
    return np.attr("concatenate")(blocks, py::arg("axis") = 1);
  }
  // An ndarray goes through unchanged, so a one-dimensional result stays one-dimensional here,
  // whereas a Series is reshaped to one column.
  if (type_named(raw, "ndarray")) return raw;
  if (type_named(raw, "DataFrame")) return raw.attr("values");
  if (type_named(raw, "Series")) return as_n_by_one(raw.attr("values"));
  // Whatever is left must offer toarray, as the other scipy sparse formats do; an object without
  // it raises AttributeError.
  return raw.attr("toarray")();
}

py::object transform(py::handle self, Args& args) {
  py::object X = args["X"];
  py::object name = self.attr("name");
  py::object names_in = self.attr("col_names_");
  py::object jsons_in = self.attr("col_as_json_objects_");
  const bool by_function = tabrix::text_equals(text_of(self.attr("transform_type")), "A");
  // fit creates tobjects_ in mode "B" alone, so the attribute is not read in function mode, where
  // it may not exist.
  py::object tobjects = by_function ? py::object(py::none()) : py::object(self.attr("tobjects_"));
  NewColumns made(self);
  py::list blocks;
  py::ssize_t i = 0;
  for (py::handle c : self.attr("candidates_")) {
    py::object raw;
    if (by_function) {
      // The function object is obtained again for each candidate through the same helper that fit
      // uses for estimators.
      py::object f = self.attr("get_obj_clone_or_new_class_obj")(self.attr("fun"));
      py::list cols;
      for (py::handle j : c) cols.append(column_of(X, j.cast<py::ssize_t>()));
      // The columns are unpacked as positional arguments in tuple order, so candidate (4, 1) calls
      // f(column 4, column 1). For a function such as subtract, this order decides the result.
      raw = f(*py::tuple(cols));
    } else {
      // tobjects_ has no keys of its own: entry i belongs to candidate i because fit appended them
      // in that order. Reordering or filtering candidates_ after fit would pair columns with the
      // wrong estimator.
      raw = tobjects[py::int_(i)].attr("transform")(columns_of(X, c));
    }
    ++i;
    py::object arr = result_array(raw);
    py::str params = text_of(self.attr("combined_param_name")(c, names_in));
    py::list described;
    // The column ids double as indexes into the stored names and JSON descriptions, so both must
    // still follow the column order seen at fit.
    for (py::handle j : c) described.append(jsons_in[j]);
    add_result_columns(made, blocks, arr, X, name, params, described, OutputDescription::output_index);
  }
  // Reached after the last candidate; an exception from any candidate leaves the method before
  // this call.
  made.publish();
  return self.attr("safe_computed_columns")(blocks, X, args["return_new_cols_only"]);
}

py::object fit(py::handle self, Args& args) {
  py::object X = args["X"];
  // Must run before the two reads below, which take names and dtypes from self and not from the
  // arguments.
  fit_column_meta(self, args);
  py::object names = self.attr("col_names");
  py::object dtypes = self.attr("col_dtypes");
  py::object space = self.attr("get_candidates_space_descriptor")(X, names, dtypes);
  // Drops the candidates of an earlier fit, so that an error during the draw or the enumeration
  // does not leave the old list in place.
  py::setattr(self, "candidates_", py::none());
  // None means that no capped draw was made, and the full enumeration below takes over.
  py::object candidates = capped_candidates(self, space);
  if (!candidates.is_none()) {
    py::list tuples;
    for (py::handle c : candidates) tuples.append(as_tuple(c));
    candidates = tuples;
  } else {
    // Enumeration builds each tuple in memory, unlike the search space, which can decode single
    // candidates by index.
    candidates = self.attr("get_candidates")(X, names, dtypes);
  }
  py::setattr(self, "candidates_", candidates);
  if (tabrix::text_equals(text_of(self.attr("transform_type")), "B")) {
    py::list tobjects;
    // The list is attached while still empty and filled through the same object, so a failing
    // estimator leaves the ones fitted before it on self.
    py::setattr(self, "tobjects_", tobjects);
    py::object fun = self.attr("fun");
    for (py::handle c : candidates) {
      // Each candidate gets its own estimator; sharing one would let the last fit overwrite the
      // state that the earlier candidates need in transform.
      py::object est = self.attr("get_obj_clone_or_new_class_obj")(fun);
      // Just the candidate's columns are handed over; y is not passed on.
      tobjects.append(fitted(est, columns_of(X, c)));
    }
  }
  return py::reinterpret_borrow<py::object>(self);
}

}  // namespace

// Registers the class. CorvaneTransformer must already be bound on the module, because it is read
// here as the base class.
void add_freemap(py::module_& m) {
  py::object none = py::none();
  tabrix::ClassBuilder(m, "FreeMap", py::make_tuple(m.attr("CorvaneTransformer")))
      .init({"fun", "name", "arg_count", "datatypes_list", "feat_constraints_list", {"tgraph", none},
             {"apply_all", py::bool_(true)}, {"col_names", none}, {"col_dtypes", none},
             {"col_as_json_objects", none}},
            [](py::handle self, Args& args) {
              tabrix::super_of(args.owner(), self).attr("__init__")();
              py::object fun = args["fun"];
              // Both methods are required for estimator mode. The test works for classes as well
              // as instances, since a class exposes its methods as callable attributes.
              const bool estimator = has_callable(fun, "fit") && has_callable(fun, "transform");
              py::setattr(self, "transform_type", py::str(estimator ? "B" : "A"));
              py::object name = args["name"];
              // The fallback needs an object with a __name__, such as a function or a class. An
              // estimator instance, like the discretizer the registry passes for "binning", has
              // none and so comes with an explicit name.
              py::setattr(self, "name", name.is_none() ? py::object(fun.attr("__name__")) : name);
              py::object count = args["arg_count"];
              if (count < py::int_(1))
                tabrix::raise(PyExc_ValueError, py::str("Need at least 1 argument. Provided {}").format(text_of(count)));
              const py::ssize_t types = py::len(args["datatypes_list"]);
              const py::ssize_t fcs = py::len(args["feat_constraints_list"]);
              // Every argument position needs its own entry in both lists. With arg_count 2, two
              // type lists and one constraint list are rejected, and the message reports 2 and 1.
              if (!count.equal(py::int_(types)) || !count.equal(py::int_(fcs))) {
                tabrix::raise(PyExc_ValueError, ("Argument count does not match datatype_list (" +
                                                 std::to_string(types) + ") or fc_list (" + std::to_string(fcs) + ")")
                                                    .c_str());
              }
              set_uid(self, "FreeMap-", name);
              return py::none();
            })
      .method("transform", {"X", {"n_jobs", py::int_(1)}, {"return_new_cols_only", py::bool_(false)}}, transform)
      .method("get_candidates_space_descriptor", {"df", "col_names", "col_dtypes"},
              [](py::handle self, Args& args) {
                py::object space = module().attr("CandidatesSpaceDescriptor")();
                const py::ssize_t count = self.attr("arg_count").cast<py::ssize_t>();
                // Dimensions are added in argument order, so dimension k of the space describes
                // argument k. The lists may overlap; keeping columns distinct within a tuple is
                // left to the space.
                for (py::ssize_t k = 0; k < count; ++k)
                  space.attr("add_dimension_spec")(
                      eligible_for(self, args["df"], k, args["col_names"], args["col_dtypes"]));
                return space;
              })
      .method("get_candidates", {"df", "col_names", "col_dtypes"},
              [](py::handle self, Args& args) {
                // Starts the recursion at argument 0 with no prefixes; each level extends the
                // tuples by one column.
                py::object found = self.attr("get_candidates_sub")(args["df"], 0, py::list(), args["col_names"],
                                                                  args["col_dtypes"]);
                // The count is checked after the enumeration, so the complete list exists by the
                // time this can raise.
                check_candidate_count(self, args["df"], args["col_names"], args["col_dtypes"], py::len(found));
                return found;
              })
      .method("get_candidates_sub", {"df", "current_arg", "colids_tuple_list", "col_names", "col_dtypes"},
              [](py::handle self, Args& args) -> py::object {
                const py::ssize_t current = args["current_arg"].cast<py::ssize_t>();
                // Past the last argument the collected tuples are complete and are returned as
                // they are.
                if (current >= self.attr("arg_count").cast<py::ssize_t>()) return args["colids_tuple_list"];
                py::list eligible = eligible_for(self, args["df"], current, args["col_names"], args["col_dtypes"]);
                // One argument without an eligible column rules out every tuple, so the remaining
                // arguments are not examined.
                if (eligible.empty()) return py::list();
                py::list extended;
                if (current == 0) {
                  for (py::handle j : eligible) extended.append(py::make_tuple(j));
                } else {
                  // Extends each prefix by the eligible columns it does not hold yet. With [0, 1]
                  // for the first argument and [1, 2] for the second, the prefixes (0,) and (1,)
                  // give (0, 1), (0, 2) and (1, 2); (1, 1) is left out.
                  for (py::handle t : args["colids_tuple_list"]) {
                    py::tuple prefix = py::reinterpret_borrow<py::tuple>(t);
                    for (py::handle j : eligible)
                      if (!prefix.contains(j)) extended.append(prefix + py::make_tuple(j));
                  }
                }
                // Can be empty although both lists had entries: if each argument accepts just
                // column 3, no distinct pair remains.
                if (extended.empty()) return py::list();
                return self.attr("get_candidates_sub")(args["df"], current + 1, extended, args["col_names"],
                                                      args["col_dtypes"]);
              })
      .method("combined_param_name", {"candidate_cols_ids", "col_names"},
              [](py::handle, Args& args) {
                py::list parts;
                // The separator follows each name, including the last, so columns "a" and "b" give
                // "a___b___". Column names are built from this text.
                for (py::handle j : args["candidate_cols_ids"]) parts.append(text_of(args["col_names"][j]) + py::str("___"));
                return py::str("").attr("join")(parts);
              })
      .method("namestr", {"obj", "namespace"}, namestr)
      .static_method("get_df_from_tuple_of_series", {"tofseries"},
                     [](Args& args) {
                       py::list series;
                       long p = 0;
                       for (py::handle s : args["tofseries"]) {
                         // Renames the caller's Series in place to "0", "1" and so on, which gives
                         // the joined frame distinct column names even when the inputs share one.
                         py::setattr(s, "name", py::str(std::to_string(p++)));
                         series.append(s);
                       }
                       return module().attr("pd").attr("concat")(series, py::arg("axis") = 1);
                     })
      .method("fit", {"X", "y", {"col_names", none}, {"col_dtypes", none}, {"col_as_json_objects", none}}, fit)
      .method("all_fc_satisifed", {"fcs", "dfc", "dfcname"},
              [](py::handle self, Args& args) {
                return py::object(
                    py::bool_(constraints_pass(self.attr("tgraph"), args["fcs"], args["dfc"], args["dfcname"])));
              })
      .finish();
}

}  // namespace fexcore
