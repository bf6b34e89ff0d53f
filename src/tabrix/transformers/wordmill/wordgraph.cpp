// WordGraph, the text transformer, and WordMillList, its option names.
#include "tabrix/transformers/wordmill/wordmill.hpp"

namespace wordmill {
namespace {

py::object self_of(py::handle self) { return py::reinterpret_borrow<py::object>(self); }

// The index for X[:, text_columns]. Indexing with a list keeps the result two-dimensional, even
// for one column.
py::object text_cells(py::handle text_columns) {
  return py::make_tuple(py::slice(py::none(), py::none(), py::none()), text_columns);
}

// The caller's array with its text columns cleaned, as a copy: the caller's
// own array is never written.
py::object cleaned_copy(py::handle self, py::handle X) {
  py::object work = X.attr("copy")();
  py::object cells = text_cells(self.attr("text_columns"));
  // Reading with a list of columns gives a separate array, so the cleaned cells have to be
  // assigned back into work.
  work[cells] = self.attr("replace_special_chars")(work[cells]);
  return work;
}

// {**option, "text_columns": ..., "column_headers_list": ..., "drop_columns": False}
py::dict generator_options(py::handle self, py::handle option) {
  // Follows Python's ** unpacking: an object with a keys method is accepted as a mapping, and
  // others get the interpreter's style of TypeError.
  if (!PyDict_Check(option.ptr()) && !py::hasattr(option, "keys"))
    tabrix::raise(PyExc_TypeError, ("argument after ** must be a mapping, not " +
                                    std::string(Py_TYPE(option.ptr())->tp_name))
                                       .c_str());
  py::dict options;
  // Merging into a new dict leaves the caller's option untouched. The three keys are set
  // afterwards so that they win over entries of the same name.
  if (PyDict_Merge(options.ptr(), option.ptr(), 1) < 0) throw py::error_already_set();
  options["text_columns"] = self.attr("text_columns");
  options["column_headers_list"] = self.attr("column_headers_list");
  // Generators must keep their input columns, because transform cuts their features off at the
  // input width. WordGraph deletes columns itself, at the end.
  options["drop_columns"] = py::bool_(false);
  return options;
}

// Tests for the True object itself: 1 or a non-empty string does not count, though it would pass a
// truth test.
bool is_true(py::handle value) { return value.ptr() == Py_True; }

}  // namespace

void add_option_names(py::module_& m) {
  tabrix::ClassBuilder(m, "WordMillList")
      .attr("tf_idf", py::str("tf_idf"))
      .attr("word2vec", py::str("word2vec"))
      .attr("__doc__", py::none())
      .finish();
}

// Registers WordGraph. Its fit picks the text columns, cleans a copy of the data and fits one
// generator per option key; its transform cleans again, joins the generators' features to the
// right of the data and then deletes the unwanted columns. The generator classes are looked up
// when a WordGraph is constructed, so they must be on the module by then.
void add_wordgraph(py::module_& m) {
  tabrix::ClassBuilder(m, "WordGraph", py::make_tuple(m.attr("BaseEstimator"), m.attr("TransformerMixin")))
      .doc("\n    Text transformer: the point of entry from the model-building engine for free-text columns.\n"
           "    Its output holds the transformed text columns: TF-IDF features reduced by truncated SVD,\n"
           "    one generator per key of text_processing_options.\n    ")
      .init({"text_processing_options",
             {"column_headers_list", py::list()},
             {"drop_columns", py::bool_(false)},
             {"min_num_words", py::int_(3)},
             {"columns_to_be_deleted", py::list()},
             {"text_columns", py::none()},
             {"activate_flag", py::bool_(true)}},
            [m](py::handle self, Args&) {
              py::object names = m.attr("WordMillList");
              py::setattr(self, "is_first", py::bool_(true));
              py::setattr(self, "columns_added_flag", py::bool_(false));
              py::dict transformer_map;
              // Both names lead to TermWeight, so the word2vec key yields TF-IDF features as well.
              // A key outside this map makes fit fail at the lookup.
              transformer_map[names.attr("tf_idf")] = m.attr("TermWeight");
              transformer_map[names.attr("word2vec")] = m.attr("TermWeight");
              py::setattr(self, "transformer_map", transformer_map);
              py::setattr(self, "transformer_objs", py::list());
              py::setattr(self, "text_detector", m.attr("SmallDataTextDetector")());
              return py::none();
            })
      .method("replace_special_chars", {"X"},
              [m](py::handle, Args& a) {
                // A non-const handle to the same module, since the captured one is const in this
                // lambda.
                py::module_ mod = m;
                return replace_special_chars(mod, a["X"]);
              })
      .method("fit", {"X", {"y", py::none()}},
              [](py::handle self, Args& a) -> py::object {
                py::object X = a["X"];
                // Emptied first, so a second fit does not add to the old generators and the early
                // return below leaves none behind.
                py::setattr(self, "transformer_objs", py::list());
                if (self.attr("text_columns").is_none()) {
                  py::setattr(self, "text_columns",
                              self.attr("text_detector").attr("detect_sentence_type")(X, self.attr("min_num_words")));
                  // Nothing to fit. transform checks for the same empty list and hands its input
                  // back.
                  if (py::len(self.attr("text_columns")) == 0) return self_of(self);
                }
                py::object to_delete = self.attr("columns_to_be_deleted");
                const bool drop = is_true(self.attr("drop_columns"));
                if (!to_delete.is_none() && drop) {
                  // The union removes duplicates: [0, 2] with text columns [2, 3] gives 0, 2 and
                  // 3. A repeated position would delete a second, unrelated name in transform. The
                  // order of a set is not fixed, which is why transform sorts.
                  py::object merged = tabrix::imported("builtins").attr("set")(to_delete) |
                                      tabrix::imported("builtins").attr("set")(self.attr("text_columns"));
                  py::setattr(self, "columns_to_be_deleted", py::list(merged));
                } else if (drop) {
                  py::setattr(self, "columns_to_be_deleted", self.attr("text_columns"));
                }
                py::object cleaned = cleaned_copy(self, X);
                py::object options = self.attr("text_processing_options");
                // The same list object as on self, so the append below also fills
                // transformer_objs.
                py::list generators = self.attr("transformer_objs");
                for (py::handle key : options.attr("keys")()) {
                  py::object generator_class = self.attr("transformer_map")[key];
                  // Everything reaches the generator through its options; parameters without an
                  // option keep the generator's defaults.
                  py::object generator = generator_class(
                      py::arg("text_processing_options") = generator_options(self, options[key]));
                  generator.attr("fit")(cleaned);
                  generators.append(generator);
                }
                return self_of(self);
              })
      .method("transform", {"X", {"y", py::none()}},
              [m](py::handle self, Args& a) -> py::object {
                py::object np = m.attr("np");
                py::object X = a["X"];
                const bool is_first = tabrix::truthy(self.attr("is_first"));
                // Returns the caller's own object, uncleaned and with no columns deleted. is_first
                // stays set, so the headers are still extended by the first call that gets past
                // this point.
                if (!tabrix::truthy(self.attr("activate_flag")) || py::len(self.attr("text_columns")) == 0) return X;
                py::object cleaned = cleaned_copy(self, X);
                py::object width = cleaned.attr("shape")[py::int_(1)];
                // Everything from the input width onwards: in a generator's result, its new
                // columns; in its header list, their names. The latter needs column_headers_list
                // to hold one header per input column.
                const py::object features = py::slice(width, py::none(), py::none());
                const py::object all_rows = py::slice(py::none(), py::none(), py::none());
                // The output starts from the cleaned data, so text columns that are not deleted
                // come back cleaned, not as given.
                py::object output = cleaned;
                py::list new_names;
                for (py::handle generator : py::list(self.attr("transformer_objs"))) {
                  // Each generator gets the cleaned data, not the growing output, so the same cut
                  // fits them all. With 5 input columns and generators adding 3 and 4, the results
                  // are 8 and 9 wide, and the output grows from 5 to 8 to 12.
                  py::object result = generator.attr("transform")(cleaned);
                  output = np.attr("hstack")(py::make_tuple(output, result[py::make_tuple(all_rows, features)]));
                  // Must follow the generator's transform, which is what adds the new names to its
                  // header list.
                  if (is_first)
                    for (py::handle name : py::list(generator.attr("column_headers_list")[features])) new_names.append(name);
                }
                py::object to_delete = self.attr("columns_to_be_deleted");
                if (is_first) {
                  py::setattr(self, "is_first", py::bool_(false));
                  py::setattr(self, "columns_added_flag", py::bool_(true));
                  // PySequence_List builds a new list, so the list passed in by the caller is not
                  // changed by the edits below.
                  py::list names = check(PySequence_List(self.attr("column_headers_list").ptr()));
                  for (py::handle name : new_names) names.append(name);
                  if (py::len(to_delete) != 0) {
                    // Deleting from the highest position down keeps the lower ones valid. From a,
                    // b, c, d with positions 0 and 2, c goes first and then a, leaving b, d; in
                    // ascending order, d would be lost instead of c.
                    py::list positions = tabrix::imported("builtins").attr("sorted")(to_delete, py::arg("reverse") = true);
                    for (py::handle position : positions)
                      if (PyObject_DelItem(names.ptr(), position.ptr()) < 0) throw py::error_already_set();
                  }
                  py::setattr(self, "column_headers_list", names);
                }
                // The positions refer to the input columns. They still hold because features were
                // added on the right, and this must stay after the loop for the feature cut to be
                // right. It runs on every call, unlike the header update.
                if (py::len(to_delete) != 0)
                  output = np.attr("delete")(output, np.attr("s_")[to_delete], py::arg("axis") = 1);
                return output;
              })
      .finish();
}

}  // namespace wordmill
