// TB2: one object fitted per eligible ordered column pair; its outputs are
// appended to a frame that also holds the input columns.
#include <initializer_list>

#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
namespace {

using tabrix::Args;

// The dtype is tested first, so constraints run just on columns of a wanted type. The list must
// hold concrete names such as "int64": a category like "numeric" equals no dtype's text until fit
// has resolved it. The check goes through the Python attribute, so a subclass can override it.
bool eligible(py::handle self, py::handle series, const char* types_attr, const char* check_attr) {
  if (!tabrix::contains(self.attr(types_attr), py::str(series.attr("dtype")))) return false;
  return tabrix::truthy(self.attr(check_attr)(series));
}

// df.iloc[:, [positions...]]
py::object iloc_columns(py::handle df, std::initializer_list<py::object> positions) {
  // Indexing with a list keeps the result a DataFrame even for a single column, where a bare
  // position would give a Series.
  py::list at;
  for (const py::object& p : positions) at.append(p);
  return df.attr("iloc")[py::make_tuple(full_slice(), at)];
}

// Brings the outputs of a fitted object into one form. A Series becomes a single column labelled
// 0, losing its index and name, and a csr_matrix is made dense. Losing the index does no harm, as
// transform reads just the values.
py::object result_frame(py::object result) {
  py::object pd = module().attr("pd");
  if (type_named(result, "Series")) return pd.attr("DataFrame")(result.attr("values"));
  if (type_named(result, "csr_matrix")) return pd.attr("DataFrame")(result.attr("toarray")());
  return pd.attr("DataFrame")(result);
}

}  // namespace

// CorvaneTransformer must be registered in m before this call.
void add_tb2(py::module_& m) {
  py::object none = py::none();
  // Fit finds the column pairs and fits one object for each; transform replays those pairs on new
  // data. Pairs hold column labels that are later used as iloc positions, so the labels need to be
  // 0 to n-1, as pandas assigns them to a plain array.
  tabrix::ClassBuilder(m, "TB2", py::make_tuple(m.attr("CorvaneTransformer")))
      .init({"tans_class", "name", "datatypes1", "feat_constraints1", "datatypes2", "feat_constraints2",
             {"tgraph", none}, {"apply_all", py::bool_(true)}},
            [](py::handle self, Args& args) {
              tabrix::super_of(args.owner(), self).attr("__init__")();
              py::object name = args["name"];
              // Without a name, the class name of tans_class becomes the prefix of the output
              // columns.
              py::setattr(self, "name", name.is_none() ? type_name_of(args["tans_class"]) : name);
              // An empty list stands for no constraints, so the checks below do not meet None.
              if (args["feat_constraints1"].is_none()) py::setattr(self, "feat_constraints1", py::list());
              if (args["feat_constraints2"].is_none()) py::setattr(self, "feat_constraints2", py::list());
              set_uid(self, "TB2-", name);
              return py::none();
            })
      .method("transform", {"X", {"n_jobs", py::int_(1)}, {"return_new_cols_only", py::bool_(false)}},
              [](py::handle self, Args& args) {
                py::object pd = module().attr("pd");
                py::object np = module().attr("np");
                py::object df = pd.attr("DataFrame")(args["X"]);
                // A shallow copy is enough, because the steps below build new frames and do not
                // write into this one.
                py::object out = df.attr("copy")(py::arg("deep") = false);
                py::object labels_in = df.attr("columns");
                // A separate list that grows with each new label, so names are kept unique against
                // the new columns as well as the input ones.
                py::list labels = py::list(labels_in);
                py::object name = self.attr("name");
                py::object tobjects = self.attr("tobjects_");
                // New columns are gathered and joined once: inserting them one by
                // one fragments the frame.
                py::list new_labels, new_values;
                // Walks tobjects_ in step with col_id_pairs_: object i was fitted on pair i, so
                // the two lists must keep the same order and length.
                std::size_t i = 0;
                for (py::handle pair : self.attr("col_id_pairs_")) {
                  py::object p1 = pair[py::int_(0)], p2 = pair[py::int_(1)];
                  py::object result =
                      tobjects[py::int_(i++)].attr("transform")(iloc_columns(df, {p1}), iloc_columns(df, {p2}));
                  py::object frame = result_frame(result);
                  py::list cols(frame.attr("columns"));
                  // With name "diff" and columns 0 and 3, a single output is called "diff(0__3)";
                  // two outputs labelled 0 and 1 become "diff_0(0__3)" and "diff_1(0__3)".
                  py::str pair_text = py::str("({}__{})").format(text_of(labels_in[p1]), text_of(labels_in[p2]));
                  for (py::handle c : cols) {
                    // The name is joined as it is (a name that is not text fails), the labels as text.
                    py::object proposed = cols.size() == 1 ? name + pair_text
                                                           : name + py::str("_") + text_of(c) + pair_text;
                    // Uniqueness matters beyond looks: labels become dict keys below, and a
                    // repeated one would overwrite an earlier column.
                    py::object label = module().attr("TableKit").attr("get_unique_column_name")(proposed, labels);
                    labels.append(label);
                    new_labels.append(label);
                    new_values.append(frame[c].attr("values"));
                  }
                }
                // Without pairs there is nothing to join, and the result holds just the input
                // columns.
                if (!new_labels.empty()) {
                  py::dict block;
                  for (std::size_t k = 0; k < new_labels.size(); ++k) block[new_labels[k]] = new_values[k];
                  // The new columns take over the index of df, because concat along axis 1 aligns
                  // rows by index. With a default index, a df whose rows are labelled 5 and 9
                  // would come out with extra, half-empty rows.
                  py::object added = pd.attr("DataFrame")(block, py::arg("index") = df.attr("index"));
                  out = pd.attr("concat")(py::make_tuple(out, added), py::arg("axis") = 1);
                }
                py::list missing;
                missing.append(np.attr("nan"));
                missing.append(np.attr("inf"));
                missing.append(-np.attr("inf"));
                // Applies to the whole frame, so NaN and infinities in the input columns become 0
                // as well, not just those in new columns.
                out = out.attr("replace")(missing, 0);
                // Nulls that are still there are only logged; the frame is returned all the same.
                if (tabrix::truthy(out.attr("isnull")().attr("values").attr("any")())) {
                  module().attr("logger").attr("debug")(
                      py::str("Null values in newly transformed df through {} : True ").format(text_of(name)));
                }
                return out;
              })
      .method("get_candidates_space_descriptor", {"df", "col_names", "col_dtypes"},
              [](py::handle self, Args& args) {
                py::object df = args["df"];
                // One list for each side of a pair, filled by separate checks, so a column that
                // meets both appears in both. Unlike get_candidates, nothing here rules out
                // pairing a column with itself.
                py::list first, second;
                for (py::handle label : df.attr("columns"))
                  if (eligible(self, df[label], "datatypes1", "all_fc1_satisifed")) first.append(label);
                for (py::handle label : df.attr("columns"))
                  if (eligible(self, df[label], "datatypes2", "all_fc2_satisifed")) second.append(label);
                py::object space = module().attr("CandidatesSpaceDescriptor")();
                space.attr("add_dimension_spec")(first);
                space.attr("add_dimension_spec")(second);
                return space;
              })
      .method("get_candidates", {"df"},
              [](py::handle self, Args& args) {
                py::object df = args["df"];
                py::list labels(df.attr("columns"));
                py::list pairs;
                // Pairs are ordered: (a, b) and (b, a) are separate candidates when both columns
                // qualify on both sides. Three such columns give 6 pairs. The second side is
                // checked anew for each a, so the number of checks grows with the square of the
                // column count.
                for (py::handle a : labels) {
                  if (!eligible(self, df[a], "datatypes1", "all_fc1_satisifed")) continue;
                  for (py::handle b : labels) {
                    if (b.equal(a)) continue;
                    if (eligible(self, df[b], "datatypes2", "all_fc2_satisifed")) pairs.append(py::make_tuple(a, b));
                  }
                }
                return py::object(pairs);
              })
      .method("namestr", {"obj", "namespace"}, namestr)
      .method("fit", {"X", "y"},
              [](py::handle self, Args& args) {
                py::object resolve = module().attr("resolve_basic_datatypes");
                // Has to precede get_candidates, which compares dtype names literally. The
                // resolved lists replace the constructor's values, and a second fit resolves them
                // to the same names.
                py::setattr(self, "datatypes1", resolve(self.attr("datatypes1")));
                py::setattr(self, "datatypes2", resolve(self.attr("datatypes2")));
                py::object df = module().attr("pd").attr("DataFrame")(args["X"]);
                py::object pairs = self.attr("get_candidates")(df);
                py::setattr(self, "col_id_pairs_", pairs);
                py::object tgraph = self.attr("tgraph");
                // Without a tgraph, or with its cap set to None, all pairs are kept. Otherwise the
                // reduced list replaces the stored one, so that transform sees exactly the pairs
                // fitted below.
                if (!tgraph.is_none()) {
                  py::object cap = tgraph.attr("max_feature_generate_one_node");
                  if (!cap.is_none()) {
                    pairs = self.attr("reduce_count_of_candidates")(pairs, cap);
                    py::setattr(self, "col_id_pairs_", pairs);
                  }
                }
                py::list tobjects;
                // Stored before it is filled; the attribute and the local variable are the same
                // list, so each append shows in both. Starting from a new list also drops the
                // objects of an earlier fit.
                py::setattr(self, "tobjects_", tobjects);
                py::object tans_class = self.attr("tans_class");
                for (py::handle pair : pairs) {
                  // A new object for each pair keeps their fitted states apart; tans_class must be
                  // callable without arguments.
                  py::object obj = tans_class();
                  // Fitting gets both columns in one frame, first side first, whereas transform
                  // passes them as two separate one-column frames. A tans_class has to accept both
                  // forms.
                  tobjects.append(fitted(obj, iloc_columns(df, {pair[py::int_(0)], pair[py::int_(1)]})));
                }
                return py::reinterpret_borrow<py::object>(self);
              })
      .method("all_fc1_satisifed", {"dfc"},
              [](py::handle self, Args& args) {
                // Expects a Series, as its name, the column label, is passed along with the data.
                // eligible calls this for the first column of a pair.
                py::object dfc = args["dfc"];
                return py::object(py::bool_(
                    constraints_pass(self.attr("tgraph"), self.attr("feat_constraints1"), dfc, dfc.attr("name"))));
              })
      .method("all_fc2_satisifed", {"dfc"},
              [](py::handle self, Args& args) {
                // The counterpart for the second column of a pair; it differs just in reading
                // feat_constraints2.
                py::object dfc = args["dfc"];
                return py::object(py::bool_(
                    constraints_pass(self.attr("tgraph"), self.attr("feat_constraints2"), dfc, dfc.attr("name"))));
              })
      .finish();
}

}  // namespace fexcore
