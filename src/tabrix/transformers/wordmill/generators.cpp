// The text feature generators: SmallDataWordGraph (the loop over the text
// columns, block placement and names) and TermWeight (TF-IDF, reduced by a
// truncated SVD when the vocabulary is wider than output_dim).
#include <set>

#include "tabrix/transformers/wordmill/wordmill.hpp"

namespace wordmill {
namespace {

const char* const kFeaturePrefix = "NewTextFeature";
py::object all_rows() { return py::slice(py::none(), py::none(), py::none()); }

// Takes a new reference to a borrowed handle, so the result can outlive the call that supplied it.
py::object self_of(py::handle self) { return py::reinterpret_borrow<py::object>(self); }

// X[:, col]. With an integer col, NumPy gives a one-dimensional column, the form the vectorizers
// are fitted on; a numeric column is reshaped later, in generate_feature.
py::object column_of(py::handle X, py::handle col) { return X[py::make_tuple(all_rows(), col)]; }

long as_long(py::handle value) { return static_cast<long>(tabrix::as_int64(value)); }

// Whether an option repeats the value given for the same parameter (as a
// clone passes both, each its own copy).
bool same_value(py::handle given, py::handle option) {
  // The same object needs no comparison, so values whose == fails or is ambiguous still match
  // themselves.
  if (given.is(option)) return true;
  // Equal values of different types count as different: 0 == False holds in Python, yet an option
  // of 0 given against a parameter of False is still applied.
  if (!py::type::handle_of(given).is(py::type::handle_of(option))) return false;
  try {
    // == on arrays works element by element and has no single truth value, hence array_equal. The
    // dtype is compared as well, since integer and float arrays can hold equal numbers.
    if (is_plain_ndarray(given))
      return tabrix::truthy(tabrix::imported("numpy").attr("array_equal")(given, option)) &&
             tabrix::truthy(tabrix::compare(given.attr("dtype"), Py_EQ, option.attr("dtype")));
    return tabrix::truthy(tabrix::compare(given, Py_EQ, option));
  } catch (py::error_already_set&) {
    // A comparison that raises is taken as "not the same", so the constructor goes on to set the
    // option instead of failing.
    return false;
  }
}

// Appends the generated features to the right of X, one block per text column, and records where
// each block lies. The subclass supplies the numbers through generate_feature; this loop does the
// placement and naming. The header list is rebuilt on the first call alone, and fitting does not
// set first_time back.
py::object transform(py::handle self, py::handle X) {
  py::handle np = tabrix::imported("numpy");
  py::object text_columns = self.attr("text_columns");
  // X is not copied: hstack and delete build new arrays, so the input stays as it was. With no
  // text columns and drop_columns off, the same object is returned.
  py::object new_data = self_of(X);
  py::list prev = self.attr("column_headers_list").attr("copy")();
  // Without headers, one blank per text column stands in, so the lookup by index below has an
  // entry to find.
  if (py::len(prev) == 0)
    for (py::handle _ : text_columns) prev.append(py::str(""));
  const bool first_time = tabrix::truthy(self.attr("first_time"));
  const bool drop = tabrix::truthy(self.attr("drop_columns"));
  py::list new_names;
  const long count = static_cast<long>(py::len(text_columns));
  const long width = as_long(X.attr("shape")[py::int_(1)]);
  py::object name = self.attr("transformer_name");
  std::set<long> source_headers;  // positions in `prev` of the text columns' own headers
  long index = 0;
  for (py::handle col : text_columns) {
    const long last_col = as_long(new_data.attr("shape")[py::int_(1)]);
    py::object feature = self.attr("generate_feature")(py::int_(index), column_of(X, col));
    // Here col is a column position in X, while index counts the text columns. If the header list
    // is too short for col, the header at index is used instead. With no headers and text columns
    // 4 and 6, prev holds two blanks, and 4 < 2 fails, so entry 0 is used.
    const bool own_header = tabrix::truthy(tabrix::compare(col, Py_LT, py::int_(py::len(prev))));
    py::object col_index = own_header ? self_of(col) : py::object(py::int_(index));
    py::object header = prev[col_index];
    // A header borrowed by position in the text columns names a column that stays.
    if (own_header) {
      // A negative position is counted from the end of prev, as Python does, so that it matches
      // the non-negative i tested when the headers are filtered: -1 with three headers becomes 2.
      const long position = as_long(col_index);
      source_headers.insert(position < 0 ? position + static_cast<long>(py::len(prev)) : position);
    }
    new_data = np.attr("hstack")(py::make_tuple(new_data, feature));
    const long new_width = as_long(new_data.attr("shape")[py::int_(1)]);
    py::object key = py::str("{}_{}_{}({})").format(kFeaturePrefix, col, name, header);
    // Without dropping, positions count from the first generated column; with dropping, they are
    // indices in the final output. Take X with 5 columns and 2 text columns, the first giving 3
    // features: last_col is 5 and new_width is 8. Without dropping, the shift is 5 and the
    // positions are 0, 1, 2. With dropping, the shift is 2 and they are 3, 4, 5, because the two
    // source columns disappear from the left.
    const long shift = drop ? count : width;
    py::list positions;
    for (long x = last_col - shift; x < new_width - shift; ++x) positions.append(py::int_(x));
    self.attr("additional_columns")[key] = positions;
    // The dictionary key carries the source column, the header names carry the feature position,
    // twice. For column 2 with header "notes", transformer name "t" and position 0, the key is
    // NewTextFeature_2_t(notes) and the name is NewTextFeature_0_t(notes)_0.
    if (first_time)
      for (py::handle x : positions)
        new_names.append(py::str("{}_{}_{}({})_{}").format(kFeaturePrefix, x, name, header, x));
    ++index;
  }
  if (first_time) {
    // Without the source columns, their headers go too, so names and columns line up.
    py::list headers;
    // With headers id, notes, age, text column 1 and dropping on, id and age are kept and the new
    // names follow them.
    for (long i = 0; i < static_cast<long>(py::len(prev)); ++i)
      if (!drop || !source_headers.count(i)) headers.append(prev[py::int_(i)]);
    for (py::handle n : new_names) headers.append(n);
    py::setattr(self, "column_headers_list", headers);
    py::setattr(self, "first_time", py::bool_(false));
  }
  // Deleting must wait until the loop is over. The features were added on the right, so
  // text_columns still holds the right indices here; an earlier delete would shift the columns
  // that later passes read.
  if (drop) new_data = np.attr("delete")(new_data, np.attr("s_")[text_columns], py::arg("axis") = 1);
  return new_data;
}

// Puts `handled` at the end of the context chain of `error`, where the
// interpreter puts the exception being handled when a new one is raised.
void chain_context(py::handle error, py::handle handled) {
  py::object last = py::reinterpret_borrow<py::object>(error);
  while (true) {
    // If handled is already in the chain, appending it again would close a loop, so the walk ends
    // here.
    if (last.is(handled)) return;
    // PyException_GetContext returns a new reference, which is why the result is stolen below and
    // not borrowed.
    PyObject* next = PyException_GetContext(last.ptr());
    if (!next) break;
    last = py::reinterpret_steal<py::object>(next);
  }
  // PyException_SetContext takes over the reference it is given, so one is added first for it to
  // own.
  PyException_SetContext(last.ptr(), handled.inc_ref().ptr());
}

// The TF-IDF fit of one column, with the fallbacks for numeric columns and
// empty vocabularies. Errors raised after the first fit failed carry its
// error as their context, as inside an except clause.
void fit_column(py::module_& m, py::handle self, long index, py::handle column) {
  // py::list around an existing list refers to that same list, so assignments to models[index]
  // below change the transformer's own tfidf_models.
  py::list models = self.attr("tfidf_models");
  py::object min_count = self.attr("min_count");
  try {
    models[index].attr("fit")(column);
  } catch (py::error_already_set& tfidf_error) {
    // ValueError alone leads to the fallbacks; other failures leave unchanged.
    if (!tfidf_error.matches(PyExc_ValueError)) throw;
    // Runs a fallback step and, if it raises, hangs the first fit error on the end of the new
    // error's context before passing it on.
    auto within = [&](auto&& step) {
      try {
        step();
      } catch (py::error_already_set& later) {
        chain_context(later.value(), tfidf_error.value());
        throw;
      }
    };
    // The numeric test comes after a failed fit, so number strings that TF-IDF accepts stay text.
    // It also comes before the vocabulary test: "1" and "2" are too short for the default
    // tokenizer and give an empty vocabulary, but they convert to float and are treated as
    // numbers.
    bool numeric = true;
    within([&] {
      try {
        column.attr("astype")(tabrix::imported("builtins").attr("float"));
      } catch (py::error_already_set& e) {
        // A ValueError from the conversion means the column holds something that is not a number.
        // Another error type is a real failure and goes on to the caller.
        if (!e.matches(PyExc_ValueError)) throw;
        numeric = false;
      }
    });
    if (numeric) {
      m.attr("logger").attr("warning")("Column containing only numbers, has been marked as text column");
      // None in the model slot is the mark for a numeric column: generate_feature sees it and
      // converts the values instead of vectorizing them.
      models[index] = py::none();
    } else if (tabrix::text_of(tfidf_error.value()).contains("empty vocabulary")) {
      m.attr("logger").attr("warning")(
          "TF-IDF returned empty vocabulary error, this likely suggest that column is not actually a text column or "
          "the column contains only stop words");
      // The second try uses a new vectorizer with an empty stop word list and the same min_df. If
      // it fails too, for example because no word reaches min_df, that error reaches the caller
      // with the first one as context.
      within([&] {
        models[index] = m.attr("TfidfVectorizer")(py::arg("min_df") = min_count, py::arg("stop_words") = py::list());
        models[index].attr("fit")(column);
      });
    } else {
      // restore() puts the original error back as Python's current error, because raise_from takes
      // the current error as the cause of the one it raises.
      tfidf_error.restore();
      py::raise_from(PyExc_ValueError, "ValueError occured while fitting tf-idf");
      throw py::error_already_set();
    }
  }
  // Read again from the list, since a fallback may have replaced the model or set it to None.
  py::object model = models[index];
  if (model.is_none()) return;
  // The reducer is fitted only if the vocabulary is wider than output_dim; otherwise it stays
  // unfitted in its slot. generate_feature repeats this comparison, so output_dim must not change
  // between fit and transform: a vocabulary of 20 fitted under 30 and transformed under 10 would
  // reach a reducer that was never fitted.
  py::object matrix = model.attr("transform")(column);
  if (tabrix::truthy(tabrix::compare(matrix.attr("shape")[py::int_(1)], Py_GT, self.attr("output_dim"))))
    py::list(self.attr("truncated_svd"))[index].attr("fit")(matrix);
}

py::object typing_attr(const char* name) { return tabrix::imported("typing").attr(name); }

py::object optional(py::handle type) { return typing_attr("Optional")[type]; }

}  // namespace

// Registers the base class and TermWeight on m. BaseEstimator, TransformerMixin, np and pd must
// already be set on the module, as they are read here. The vectorizer, the reducer, the detector
// and the logger are looked up when a method runs, so they may be set later.
void add_generators(py::module_& m) {
  py::object base = tabrix::ClassBuilder(m, "SmallDataWordGraph",
                                         py::make_tuple(m.attr("BaseEstimator"), m.attr("TransformerMixin")))
                        .doc("\n    Every text transformer must extend from this class.\n    ")
                        .init({"transformer_name"},
                              [](py::handle self, Args&) {
                                // Created here, not in transform, because transform reads
                                // first_time and writes into additional_columns without checking
                                // that they exist.
                                py::setattr(self, "additional_columns", py::dict());
                                py::setattr(self, "first_time", py::bool_(true));
                                py::setattr(self, "columns_added_flag", py::bool_(false));
                                return py::none();
                              })
                        .property(
                            "column_headers_list",
                            [](py::handle self, Args&) -> py::object { return self.attr("_column_headers_list"); },
                            [](py::handle self, Args& a) -> py::object {
                              // A list is kept as given, an empty one too, so that the
                              // parameter a clone passes comes back as the same object.
                              py::object value = a["value"];
                              // None and empty values that are not lists become a new list, so
                              // transform can copy the headers and take their length.
                              if (!PyList_Check(value.ptr()) && !tabrix::truthy(value)) value = py::list();
                              py::setattr(self, "_column_headers_list", value);
                              return py::none();
                            })
                        .property(
                            "text_columns", [](py::handle self, Args&) -> py::object { return self.attr("_text_columns"); },
                            [](py::handle self, Args& a) -> py::object {
                              py::setattr(self, "_text_columns", a["value"]);
                              // Read back through the property, so the flag follows what was
                              // stored. None and an empty list leave the flag as it was; it is not
                              // cleared here.
                              py::object stored = self.attr("text_columns");
                              if (!stored.is_none() && py::len(stored) != 0)
                                py::setattr(self, "columns_added_flag", py::bool_(true));
                              return py::none();
                            })
                        .method("fit", {"X", {"y", py::none()}},
                                [](py::handle self, Args&) { return self_of(self); })
                        .method("transform", {"X", {"y", py::none()}},
                                [](py::handle self, Args& a) { return transform(self, a["X"]); })
                        .method("generate_feature", {"index", "column"},
                                [](py::handle, Args&) -> py::object {
                                  // A subclass has to override this. Its result must be
                                  // two-dimensional with one row per row of X, or the hstack in
                                  // transform fails.
                                  tabrix::raise(PyExc_NotImplementedError, "Please Implement this method");
                                })
                        .finish();

  py::object term_weight =
      tabrix::ClassBuilder(m, "TermWeight", py::make_tuple(base))
          .method("__init__",
                  {{"output_dim", py::int_(30)},
                   {"column_headers_list", py::none()},
                   {"min_count", py::int_(3)},
                   {"text_columns", py::none()},
                   {"drop_columns", py::bool_(false)},
                   {"activate_flag", py::bool_(true)},
                   {"text_processing_options", py::none()}},
                  [](py::handle self, Args& a) -> py::object {
                    // Must come before the assignments below: the base constructor sets
                    // columns_added_flag to False, and the text_columns setter may then turn it to
                    // True. Run afterwards, it would wipe that out.
                    tabrix::super_of(a.owner(), self).attr("__init__")("word2vec");
                    py::setattr(self, "output_dim", a["output_dim"]);
                    py::setattr(self, "text_columns", a["text_columns"]);
                    py::setattr(self, "tfidf_models", py::list());
                    py::setattr(self, "truncated_svd", py::list());
                    py::setattr(self, "min_count", a["min_count"]);
                    py::setattr(self, "column_headers_list", a["column_headers_list"]);
                    // Kept as given, for get_params, repr and clone.
                    py::setattr(self, "text_processing_options", a["text_processing_options"]);
                    py::object options = a["text_processing_options"].is_none() ? py::object(py::dict())
                                                                                 : a["text_processing_options"];
                    py::setattr(self, "drop_columns", a["drop_columns"]);
                    py::setattr(self, "activate_flag", a["activate_flag"]);
                    // No options means there is nothing to override, and the arguments set above
                    // stand.
                    if (!tabrix::truthy(options) || py::len(options.attr("keys")()) == 0) return py::none();
                    struct Override {
                      const char* key;
                      const char* attribute;
                      const char* parameter;  // nullptr: no parameter of that name
                    };
                    // An option wins over the argument of the same parameter. These five keys are
                    // the ones applied; min_count is not among them and comes from its argument.
                    // WordGraph depends on this, as it passes its columns and headers through the
                    // options alone.
                    for (const Override& o : {Override{"output_dim", "output_dim", "output_dim"},
                                              Override{"column_headers_list", "column_headers_list", "column_headers_list"},
                                              Override{"svm_num_iter", "svd_num_iter", nullptr},
                                              Override{"drop_columns", "drop_columns", "drop_columns"},
                                              Override{"text_columns", "text_columns", "text_columns"}}) {
                      if (!tabrix::contains(options, py::str(o.key))) continue;
                      py::object value = options[py::str(o.key)];
                      // Skipping an equal option leaves the argument object itself on the
                      // attribute. scikit-learn's clone checks that constructor parameters come
                      // back as the same objects, and the option is a separate copy. Without a
                      // parameter to compare, the option is set whenever it is present.
                      if (o.parameter && same_value(a[o.parameter], value)) continue;
                      py::setattr(self, o.attribute, value);
                    }
                    return py::none();
                  })
          .method("fit", {"X", {"y", py::none()}},
                  [m](py::handle self, Args& a) -> py::object {
                    // The captured module is const inside this lambda, while fit_column takes a
                    // non-const reference; the copy is just another handle to the same module.
                    py::module_ mod = m;
                    py::object X = a["X"];
                    // Detection runs only for None; an empty list is kept and fits no models. The
                    // detected columns are stored, so a later fit uses them again without
                    // detecting.
                    if (self.attr("text_columns").is_none())
                      py::setattr(self, "text_columns", m.attr("SmallDataTextDetector")().attr("detect_string_type")(X));
                    py::object text_columns = self.attr("text_columns");
                    const std::size_t count = py::len(text_columns);
                    py::list models, reducers;
                    // Filled with None first, so that each slot can be assigned by index in the
                    // loop.
                    for (std::size_t i = 0; i < count; ++i) {
                      models.append(py::none());
                      reducers.append(py::none());
                    }
                    // Set before the loop because fit_column reaches both lists through self. They
                    // are the same list objects, so later writes to models and reducers are seen
                    // there.
                    py::setattr(self, "tfidf_models", models);
                    py::setattr(self, "truncated_svd", reducers);
                    long index = 0;
                    for (py::handle col : text_columns) {
                      // The fixed random_state makes the randomized reduction repeatable: the same
                      // data gives the same components on each fit.
                      reducers[index] = m.attr("TruncatedSVD")(py::arg("n_components") = self.attr("output_dim"),
                                                               py::arg("random_state") = 43);
                      models[index] = m.attr("TfidfVectorizer")(py::arg("min_df") = self.attr("min_count"));
                      fit_column(mod, self, index, column_of(X, col));
                      ++index;
                    }
                    return self_of(self);
                  })
          .method("generate_feature", {"index", "column_val"},
                  [m](py::handle self, Args& a) -> py::object {
                    py::object np = m.attr("np");
                    // The index is the place of the column within text_columns, not its position
                    // in X; models and reducers are stored in that order.
                    py::object model = self.attr("tfidf_models")[a["index"]];
                    py::object column = a["column_val"];
                    // The column was marked numeric in fit_column. reshape(-1, 1) turns its n
                    // values into an n by 1 block that hstack can join to the data.
                    if (model.is_none())
                      return column.attr("astype")(tabrix::imported("builtins").attr("float")).attr("reshape")(-1, 1);
                    py::object embeddings = np.attr("nan_to_num")(model.attr("transform")(column));
                    // With output_dim 30, a vocabulary of 45 is reduced to 30 columns, while one
                    // of 30 or fewer is returned at its own width.
                    if (tabrix::truthy(
                            tabrix::compare(embeddings.attr("shape")[py::int_(1)], Py_GT, self.attr("output_dim"))))
                      return self.attr("truncated_svd")[a["index"]].attr("transform")(embeddings);
                    // TF-IDF output is sparse, and the caller stacks it with dense columns, so it
                    // is expanded here.
                    return embeddings.attr("toarray")();
                  })
          .finish();

  py::object np = m.attr("np");
  py::object frames = typing_attr("Union")[py::make_tuple(np.attr("array"), m.attr("pd").attr("DataFrame"))];
  py::dict init_hints;
  // py::type::of on a throwaway value is a way to get the Python type itself, here int.
  init_hints["output_dim"] = optional(py::type::of(py::int_(0)));
  init_hints["column_headers_list"] = optional(py::type::of(py::list()));
  init_hints["min_count"] = optional(py::type::of(py::int_(0)));
  init_hints["text_columns"] = optional(py::type::of(py::list()));
  init_hints["drop_columns"] = optional(typing_attr("Any"));
  init_hints["activate_flag"] = optional(typing_attr("Any"));
  init_hints["text_processing_options"] = optional(typing_attr("Any"));
  // Taken from the class's own __dict__, so the hints land on the function defined by TermWeight
  // and not on one found through a base class.
  py::setattr(term_weight.attr("__dict__")["__init__"], "__annotations__", init_hints);
  py::dict fit_hints;
  fit_hints["X"] = frames;
  fit_hints["y"] = optional(frames);
  fit_hints["return"] = typing_attr("Self");
  py::setattr(term_weight.attr("__dict__")["fit"], "__annotations__", fit_hints);
  py::dict feature_hints;
  feature_hints["index"] = py::type::of(py::int_(0));
  feature_hints["column_val"] = typing_attr("Iterable")[py::type::of(py::str(""))];
  feature_hints["return"] = np.attr("array");
  py::setattr(term_weight.attr("__dict__")["generate_feature"], "__annotations__", feature_hints);
}

}  // namespace wordmill
