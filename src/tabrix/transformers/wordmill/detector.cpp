// SmallDataTextDetector: which columns of a raw array hold free text, from a
// seeded random sample of each column.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "kernels/wordtext.hpp"
#include "tabrix/transformers/wordmill/wordmill.hpp"

namespace wordmill {
namespace kernels = tabrix::kernels;

namespace {

constexpr long kMaxSentences = 10000;

// n distinct positions of the column in random order, from the object's
// generator (one draw, also when n is the whole column), and n itself.
std::pair<py::object, py::object> draw_sample_positions(py::handle self, py::handle column, py::handle max_sentences) {
  py::int_ length(py::len(column));
  py::object n = tabrix::truthy(tabrix::compare(length, Py_LE, max_sentences))
                     ? py::object(length)
                     : py::reinterpret_borrow<py::object>(max_sentences);
  py::object positions = self.attr("rng").attr("choice")(length, n, py::arg("replace") = false);
  return {positions, n};
}

// pd.isna of a whole column, asked only when it holds values whose
// missingness only pandas knows; plain values are answered here. `column`
// makes the column on demand.
template <class MakeColumn>
class Missing {
 public:
  explicit Missing(MakeColumn column) : column_(std::move(column)) {}
  bool operator()(PyObject* item, py::ssize_t k) {
    if (item == Py_None) return true;
    if (PyUnicode_Check(item) || PyLong_CheckExact(item) || PyBool_Check(item)) return false;
    if (PyFloat_CheckExact(item)) return std::isnan(PyFloat_AS_DOUBLE(item));
    if (!mask_) mask_ = std::make_unique<py::array>(tabrix::imported("pandas").attr("isna")(column_()));
    return *static_cast<const bool*>(mask_->data(k));
  }

 private:
  MakeColumn column_;
  std::unique_ptr<py::array> mask_;
};

// One value as a text: missing values become "", str values stay, bytes are
// decoded and everything else is str() of itself (what building a frame with
// dtype str makes of the values).
template <class MissingTest>
py::object text_of(PyObject* item, py::ssize_t k, MissingTest& missing) {
  if (missing(item, k)) return py::str("");
  if (PyUnicode_Check(item)) return py::reinterpret_borrow<py::object>(item);
  if (PyBytes_Check(item)) return py::reinterpret_borrow<py::object>(item).attr("decode")();
  return check(PyObject_Str(item));
}

// Plain positions into a plain object column, all in range: the sample can be
// read through them without making it first.
bool direct_positions(py::handle column, py::handle positions) {
  if (!is_object_array(column, 1) || !is_plain_ndarray(positions)) return false;
  py::array at = py::reinterpret_borrow<py::array>(positions);
  if (at.ndim() != 1 || !py::isinstance<py::array_t<std::int64_t>>(positions) ||
      !(at.flags() & py::array::c_style))
    return false;
  const auto size = py::reinterpret_borrow<py::array>(column).shape(0);
  const auto* p = static_cast<const std::int64_t*>(at.data());
  for (py::ssize_t k = 0; k < at.shape(0); ++k)
    if (p[k] < 0 || p[k] >= size) return false;
  return true;
}

// How float(), which numpy applies to a str, reads an exact str.
enum class Reading { number, text, error };
Reading read_text(PyObject* text) {
  if (PyUnicode_IS_ASCII(text)) {
    const auto* data = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text));
    return kernels::reads_as_float(data, static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))) ? Reading::number
                                                                                                 : Reading::text;
  }
  // float() also knows the digits and spaces of other scripts.
  PyObject* number = PyFloat_FromString(text);
  if (number) {
    Py_DECREF(number);
    return Reading::number;
  }
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) return Reading::error;
  PyErr_Clear();
  return Reading::text;
}

// What the text tests need of a sample of exact str texts, learnt while the
// sample is drawn so that each text is read once: whether every text reads
// as a number and, once one does not, the total word count and the distinct
// texts, the latter only up to one fifth of the sample (enough for the
// category test; `distinct_past` goes on where single words need more).
class SampleScan {
 public:
  explicit SampleScan(std::size_t n) : n_(n), first_enough_((n + 4) / 5), distinct_(first_enough_) {}

  // Text k of `texts`, after texts 0 to k - 1.
  void add(PyObject* const* texts, std::size_t k) {
    if (!usable_) return;
    PyObject* text = texts[k];
    if (!PyUnicode_CheckExact(text)) {
      usable_ = false;  // other kinds of text follow their own rules
      return;
    }
    if (numbers_) {
      const Reading reading = read_text(text);
      if (reading == Reading::error) {
        PyErr_Clear();  // raised again where the numeric test runs
        usable_ = false;
        return;
      }
      if (reading == Reading::number) return;
      numbers_ = false;
      for (std::size_t i = 0; i < k; ++i) tally(texts[i]);
    }
    tally(text);
  }

  void give_up() { usable_ = false; }
  // Whether every text was an exact str, so that the answers below hold.
  bool usable() const { return usable_; }
  bool all_numbers() const { return numbers_; }
  long long words() const { return words_; }

  // The number of distinct texts, or `enough` when there are at least that
  // many; hashes the texts past the first fifth as far as needed.
  std::size_t distinct_past(PyObject* const* texts, std::size_t enough) {
    for (std::size_t k = hashed_; k < n_ && distinct_.size() < enough; ++k) {
      if (k + 8 < n_) __builtin_prefetch(texts[k + 8]);
      hash(texts[k]);
    }
    return std::min(distinct_.size(), enough);
  }

 private:
  void tally(PyObject* text) {
    words_ += static_cast<long long>(
        with_text(text, [](auto* data, std::size_t size) { return kernels::count_words(data, size); }));
    if (distinct_.size() < first_enough_ && hashed_ == tallied_) {
      hash(text);
      ++hashed_;
    }
    ++tallied_;
  }
  void hash(PyObject* text) {
    distinct_.add(PyUnicode_DATA(text), static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)),
                  static_cast<unsigned>(PyUnicode_KIND(text)));
  }

  std::size_t n_;
  std::size_t first_enough_;
  kernels::DistinctTexts distinct_;
  bool usable_ = true;
  bool numbers_ = true;
  long long words_ = 0;
  std::size_t tallied_ = 0;
  std::size_t hashed_ = 0;
};

// The sample of the column at the drawn positions, as texts (a new object
// array), with the missing values as "". With `scan`, a column read straight
// through the positions feeds each text to it as it is made.
py::object sample_texts(py::handle column, py::handle positions, SampleScan* scan = nullptr) {
  if (direct_positions(column, positions)) {
    py::array values = py::reinterpret_borrow<py::array>(column);
    py::array at = py::reinterpret_borrow<py::array>(positions);
    const auto* p = static_cast<const std::int64_t*>(at.data());
    const py::ssize_t n = at.shape(0);
    Missing missing([&] { return py::object(column[positions]); });
    py::array texts = new_object_array(n);
    auto** slots = static_cast<PyObject**>(texts.mutable_data());
    const char* base = static_cast<const char*>(values.data());
    const py::ssize_t stride = values.strides(0);
    for (py::ssize_t k = 0; k < n; ++k) {
      // The drawn rows lie anywhere in the column: ask for the row's slot
      // first, then, once it is near, for the object it points to.
      if (k + 16 < n) __builtin_prefetch(base + p[k + 16] * stride);
      if (k + 8 < n) __builtin_prefetch(object_at(values, p[k + 8]));
      // Held: str() of a value or the missing test may run code that replaces it in the array.
      if (scan && k + 4 < n) prefetch_text(object_at(values, p[k + 4]));
      py::object held = py::reinterpret_borrow<py::object>(object_at(values, p[k]));
      Py_XSETREF(slots[k], text_of(held.ptr(), k, missing).release().ptr());
      if (scan) scan->add(slots, static_cast<std::size_t>(k));
    }
    return texts;
  }
  if (scan) scan->give_up();
  py::object sample = column[positions];
  if (!is_object_array(sample, 1)) {
    py::handle pd = tabrix::imported("pandas");
    py::handle np = tabrix::imported("numpy");
    py::object filled = np.attr("where")(pd.attr("isna")(sample), "", sample);
    return pd.attr("DataFrame")(filled, py::arg("dtype") = tabrix::imported("builtins").attr("str"))[py::int_(0)]
        .attr("to_numpy")();
  }
  py::array values = py::reinterpret_borrow<py::array>(sample);
  Missing missing([&] { return sample; });
  const py::ssize_t n = values.shape(0);
  py::array texts = new_object_array(n);
  auto** slots = static_cast<PyObject**>(texts.mutable_data());
  for (py::ssize_t k = 0; k < n; ++k) {
    prefetch_ahead(values, k);
    py::object held = py::reinterpret_borrow<py::object>(object_at(values, k));
    Py_XSETREF(slots[k], text_of(held.ptr(), k, missing).release().ptr());
  }
  return texts;
}

// Whether `texts.astype("float", copy=False)` succeeds: every text reads as a
// Python float. ASCII texts are parsed here; the others ask float() itself.
bool all_numbers(py::handle texts) {
  if (!is_object_array(texts, 1)) {
    try {
      texts.attr("astype")("float", py::arg("copy") = false);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) throw;
      return false;
    }
    return true;
  }
  py::array column = py::reinterpret_borrow<py::array>(texts);
  for (py::ssize_t k = 0; k < column.shape(0); ++k) {
    PyObject* item = object_at(column, k);
    if (PyUnicode_CheckExact(item)) {
      const Reading reading = read_text(item);
      if (reading == Reading::error) throw py::error_already_set();
      if (reading == Reading::text) return false;
      continue;
    }
    if (item == Py_None) continue;  // numpy reads None as NaN
    // One element through numpy, so its conversion rules hold for any type.
    try {
      column[py::slice(k, k + 1, 1)].attr("astype")("float", py::arg("copy") = false);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) throw;
      return false;
    }
  }
  return true;
}

// Number of distinct values of the texts (what custom_unique counts), or
// `enough` when there are at least that many: the verdict only compares the
// number with thresholds, and a text column of long, mostly unique texts
// passes them after a fraction of the sample.
std::size_t distinct_count(py::module_& m, py::handle texts, std::size_t enough) {
  if (is_object_array(texts, 1)) {
    py::array column = py::reinterpret_borrow<py::array>(texts);
    const py::ssize_t n = column.shape(0);
    kernels::DistinctTexts distinct(std::min(static_cast<std::size_t>(n), enough));
    bool plain = true;
    py::ssize_t k = 0;
    for (; k < n && plain && distinct.size() < enough; ++k) {
      prefetch_ahead(column, k);
      prefetch_text_ahead(column, k);
      PyObject* item = object_at(column, k);
      if (!PyUnicode_CheckExact(item) && !is_plain_text(item)) plain = false;
      else distinct.add(PyUnicode_DATA(item), static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)),
                        static_cast<unsigned>(PyUnicode_KIND(item)));
    }
    // Past `enough`, only a text of another kind (compared by its own rules)
    // still sends the sample to custom_unique.
    for (; k < n && plain; ++k) {
      PyObject* item = object_at(column, k);
      plain = PyUnicode_CheckExact(item) || is_plain_text(item);
    }
    if (plain) return distinct.size();
  }
  return std::min(py::len(m.attr("custom_unique")(texts)), enough);
}

// statistics.mean of whole counts: an int when the mean is whole, else the
// correctly rounded quotient.
py::object mean_of_counts(long long total, long long count) {
  if (count == 0) return tabrix::imported("statistics").attr("mean")(py::list());
  if (total % count == 0) return py::int_(total / count);
  return py::float_(static_cast<double>(total) / static_cast<double>(count));
}

// The mean does not depend on the order, so a draw of the whole plain array
// reads the array itself.
bool draws_whole(py::handle column, py::handle positions) {
  return is_plain_ndarray(column) && py::len(positions) == py::len(column);
}

// The mean word count of the values of `column` at the drawn positions.
py::object mean_word_count(py::handle column, py::handle positions) {
  py::object sample =
      draws_whole(column, positions) ? py::reinterpret_borrow<py::object>(column) : py::object(column[positions]);
  long long total = 0, count = 0;
  auto add = [&](PyObject* text) {
    total += static_cast<long long>(with_text(text, [](auto* data, std::size_t size) { return kernels::count_words(data, size); }));
    ++count;
  };
  if (is_object_array(sample, 1)) {
    py::array values = py::reinterpret_borrow<py::array>(sample);
    Missing missing([&] { return sample; });
    for (py::ssize_t k = 0; k < values.shape(0); ++k) {
      prefetch_ahead(values, k);
      prefetch_text_ahead(values, k);
      py::object held = py::reinterpret_borrow<py::object>(object_at(values, k));
      PyObject* item = held.ptr();
      if (missing(item, k)) continue;
      if (PyUnicode_CheckExact(item)) add(item);
      else add(check(PyObject_Str(item)).ptr());
    }
  } else {
    py::handle np = tabrix::imported("numpy");
    py::object kept_mask = check(PyNumber_Invert(tabrix::imported("pandas").attr("isna")(sample).ptr()));
    for (py::handle item : sample[np.attr("where")(kept_mask)]) add(check(PyObject_Str(item.ptr())).ptr());
  }
  return mean_of_counts(total, count);
}

py::object compute_num_words(py::handle self, py::handle column, py::handle max_sentences) {
  return mean_word_count(column, draw_sample_positions(self, column, max_sentences).first);
}

// The class's own compute_num_words, to tell whether an object overrides it.
PyObject* g_compute_num_words = nullptr;

bool own_compute_num_words(py::handle self) {
  py::object bound = self.attr("compute_num_words");
  return PyMethod_Check(bound.ptr()) && PyMethod_GET_FUNCTION(bound.ptr()) == g_compute_num_words &&
         PyMethod_GET_SELF(bound.ptr()) == self.ptr();
}

py::object is_text(py::module_& m, py::handle self, py::handle column, bool return_counts, py::handle max_sentences) {
  py::object positions = draw_sample_positions(self, column, max_sentences).first;
  SampleScan scan(static_cast<std::size_t>(py::len(positions)));
  py::object texts = sample_texts(column, positions, &scan);
  // The scan stands for the numeric test and the word and distinct counts
  // when it saw exact str texts only and this class counts the words.
  const bool scanned = scan.usable() && (scan.all_numbers() || own_compute_num_words(self));
  bool verdict = false;
  py::object words = py::int_(0);
  if (scanned ? !scan.all_numbers() : !all_numbers(texts)) {
    if (scanned) {
      // compute_num_words(texts): its draw, then the mean of what it drew.
      py::object drawn = draw_sample_positions(self, texts, py::int_(kMaxSentences)).first;
      words = draws_whole(texts, drawn) ? mean_of_counts(scan.words(), static_cast<long long>(py::len(texts)))
                                        : mean_word_count(texts, drawn);
    } else {
      words = self.attr("compute_num_words")(texts);
    }
    const std::size_t size = py::len(texts);
    // int() of the mean, asked where the tests need it: an overriding
    // compute_num_words may return anything.
    auto single_word = [&] { return py::cast<long long>(tabrix::imported("builtins").attr("int")(words)) == 1; };
    // The fewest distinct values that settle the tests below: one fifth of the
    // sample passes the category test; single words also ask whether values
    // repeat, which more than half of the sample distinct answers.
    std::size_t enough = size + 1;
    if (PyLong_CheckExact(words.ptr()) || (PyFloat_CheckExact(words.ptr()) && std::isfinite(PyFloat_AS_DOUBLE(words.ptr()))))
      enough = single_word() ? size / 2 + 1 : (size + 4) / 5;
    const std::size_t distinct =
        scanned ? scan.distinct_past(static_cast<PyObject* const*>(py::reinterpret_borrow<py::array>(texts).data()), enough)
                : distinct_count(m, texts, enough);
    if (static_cast<double>(size) / 5.0 > static_cast<double>(distinct)) {
      verdict = false;
    } else if (single_word()) {
      // The mean of the counts is the sample size over the number of values.
      verdict = static_cast<long long>(static_cast<double>(size) / static_cast<double>(distinct)) != 1;
    } else {
      verdict = true;
    }
  }
  if (return_counts) return py::make_tuple(py::bool_(verdict), words);
  return py::bool_(verdict);
}

}  // namespace

void add_detector(py::module_& m) {
  const py::int_ max_sentences(kMaxSentences);
  tabrix::ClassBuilder(m, "SmallDataTextDetector", py::make_tuple(m.attr("BaseEstimator"), m.attr("TransformerMixin")))
      .init({}, [m](py::handle self, Args&) {
        py::setattr(self, "rng", m.attr("np").attr("random").attr("default_rng")(py::arg("seed") = m.attr("SEED")));
        return py::none();
      })
      .method("_is_text", {"column", {"return_counts", py::bool_(false)}, {"max_sentences", max_sentences}},
              [m](py::handle self, Args& a) {
                py::module_ mod = m;
                return is_text(mod, self, a["column"], tabrix::truthy(a["return_counts"]), a["max_sentences"]);
              })
      .method("_is_sentence", {"column", "min_num_words"},
              [](py::handle self, Args& a) -> py::object {
                py::object answer = self.attr("_is_text")(a["column"], py::arg("return_counts") = true);
                py::tuple pair = answer;
                if (!tabrix::truthy(pair[0])) return py::bool_(false);
                py::object rounded = tabrix::imported("builtins").attr("round")(pair[1]);
                return tabrix::compare(rounded, Py_GE, a["min_num_words"]);
              })
      .method("compute_num_words", {"column", {"max_sentences", max_sentences}},
              [](py::handle self, Args& a) { return compute_num_words(self, a["column"], a["max_sentences"]); })
      .method("detect_string_type", {"data"},
              [m](py::handle self, Args& a) -> py::object {
                py::object np = m.attr("np");
                py::object data = a["data"];
                py::object answers = np.attr("apply_along_axis")(self.attr("_is_text"), 0, data);
                return np.attr("arange")(data.attr("shape")[py::int_(1)])[answers];
              })
      .method("detect_sentence_type", {"data", "min_num_words"},
              [m](py::handle self, Args& a) -> py::object {
                py::object np = m.attr("np");
                py::object data = a["data"];
                py::object head = data[py::slice(py::none(), py::int_(10), py::none())];
                py::object detector = m.attr("DateDatasetDetector")(py::arg("X") = head);
                detector.attr("detect")();
                py::object dates = detector.attr("date_columns_indices");
                py::object width = data.attr("shape")[py::int_(1)];
                const long columns = py::cast<long>(width);
                const py::object all_rows = py::slice(py::none(), py::none(), py::none());
                py::list answers;
                for (long j = 0; j < columns; ++j) {
                  if (tabrix::contains(dates, py::int_(j))) answers.append(py::bool_(false));
                  else answers.append(self.attr("_is_sentence")(data[py::make_tuple(all_rows, j)], a["min_num_words"]));
                }
                return np.attr("arange")(width)[answers];
              })
      .method("fit", {"X", {"y", py::none()}},
              [](py::handle self, Args& a) -> py::object {
                py::setattr(self, "text_columns", self.attr("detect_string_type")(a["X"]));
                return py::reinterpret_borrow<py::object>(self);
              })
      .finish();
  g_compute_num_words = py::object(m.attr("SmallDataTextDetector").attr("compute_num_words")).release().ptr();
}

}  // namespace wordmill
