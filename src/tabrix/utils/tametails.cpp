// tabrix.utils.tametails: outliers of numeric columns by inter-quartile
// fences (plain, or moved by a skew measure), blanked out or their rows
// removed. Quantiles are pandas' own, all levels in one call; the outlier test
// and the blanking run over the column buffers.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernels/fences.hpp"
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
namespace kn = tabrix::kernels;
using tabrix::Args;

namespace {

// data.quantile at each level, in one pass over the data.
std::vector<py::object> quantiles(py::handle data, std::initializer_list<py::handle> levels) {
  py::list wanted;
  for (py::handle level : levels) wanted.append(level);
  py::object table = data.attr("quantile")(wanted);
  py::object rows = table.attr("iloc");
  std::vector<py::object> out;
  for (std::size_t i = 0; i < levels.size(); ++i) out.push_back(rows[py::int_(i)]);
  return out;
}

py::tuple calculate_iqr(py::handle data, py::handle lower_q, py::handle upper_q) {
  auto q = quantiles(data, {upper_q, lower_q});
  return py::make_tuple(q[1], q[0], q[0] - q[1]);
}

py::tuple calculate_boundaries(const py::module_& m, py::handle data, py::handle lower_q, py::handle upper_q,
                               bool adjusted) {
  const py::float_ factor(1.5);
  if (!adjusted) {
    auto q = quantiles(data, {upper_q, lower_q});
    py::object q3 = q[0], q1 = q[1], iqr = q3 - q1;
    return py::make_tuple(q1 - factor * iqr, q3 + factor * iqr);
  }
  auto q = quantiles(data, {upper_q, lower_q, py::float_(0.5), py::float_(0.875), py::float_(0.125)});
  // Python arithmetic on what pandas returned (Series or numpy scalars), so
  // 0 / 0 gives NaN exactly where pandas and numpy give it.
  py::object q3 = q[0], q1 = q[1], q2 = q[2], q875 = q[3], q125 = q[4], iqr = q3 - q1;
  py::object quartile_skew = ((q3 - q2) - (q2 - q1)) / (q3 - q1);
  py::object octile_skew = ((q875 - q2) - (q2 - q125)) / (q875 - q125);
  py::object skew = (quartile_skew + octile_skew) / py::int_(2);

  // The exponents by the sign of the skew measure; NaN counts as negative.
  auto nonnegative = [](py::handle v) { return tabrix::truthy(tabrix::compare(v, Py_GE, py::int_(0))); };
  auto low_exponent = [&](py::handle v) -> py::object { return nonnegative(v) ? py::object(py::float_(-3.5)) : py::object(py::int_(-4)); };
  auto high_exponent = [&](py::handle v) -> py::object { return nonnegative(v) ? py::object(py::int_(4)) : py::object(py::float_(3.5)); };
  py::object pd = m.attr("pd");
  py::object a, b;
  if (py::isinstance(skew, pd.attr("Series"))) {
    py::list a_values, b_values;
    for (py::handle v : skew) {
      a_values.append(low_exponent(v));
      b_values.append(high_exponent(v));
    }
    a = pd.attr("Series")(py::arg("data") = a_values, py::arg("index") = skew.attr("index"));
    b = pd.attr("Series")(py::arg("data") = b_values, py::arg("index") = skew.attr("index"));
  } else {
    a = low_exponent(skew);
    b = high_exponent(skew);
  }
  py::object exp = m.attr("np").attr("exp");
  py::object lower = q1 - factor * exp(a * skew) * iqr;  // the products from left to right
  py::object upper = q3 + factor * exp(b * skew) * iqr;
  return py::make_tuple(lower, upper);
}

constexpr const char* kNumerics[] = {"int16", "int32", "int64", "float16", "float32", "float64"};

bool is_numeric(const std::string& dtype) {
  for (const char* name : kNumerics)
    if (dtype == name) return true;
  return false;
}

// One selected column as a strided buffer of its own type; float16 is read
// through float32, which holds it exactly.
struct ColumnView {
  py::array values;
  char kind;  // 'd', 'f', 'q' (int64), 'i' (int32), 'h' (int16)
  bool half = false;
};

ColumnView view_of(py::handle column) {
  py::handle np = tabrix::imported("numpy");
  py::array values = np.attr("asarray")(column);
  ColumnView view{values, values.dtype().char_()};
  if (view.kind == 'e') {
    view.values = values.attr("astype")(np.attr("float32"));
    view.kind = 'f';
    view.half = true;
  } else if (view.kind == 'l') {
    view.kind = 'q';
  }
  if (view.values.strides(0) % view.values.itemsize() != 0)
    view.values = np.attr("ascontiguousarray")(view.values);
  return view;
}

template <typename T>
kn::Column<T> column_of(const py::array& values) {
  return {static_cast<const T*>(values.data()), values.strides(0) / static_cast<py::ssize_t>(sizeof(T)),
          static_cast<std::size_t>(values.shape(0))};
}

std::size_t flag(const ColumnView& v, double low, double high, std::uint8_t* flags) {
  switch (v.kind) {
    case 'd': return kn::flag_outside(column_of<double>(v.values), low, high, flags);
    case 'f': return kn::flag_outside(column_of<float>(v.values), low, high, flags);
    case 'q': return kn::flag_outside(column_of<std::int64_t>(v.values), low, high, flags);
    case 'i': return kn::flag_outside(column_of<std::int32_t>(v.values), low, high, flags);
    case 'h': return kn::flag_outside(column_of<std::int16_t>(v.values), low, high, flags);
  }
  throw std::logic_error("unexpected column type");
}

// The column with NaN at its outliers, in the dtype pandas' `where` gives it;
// None when it has none.
py::object blanked(const ColumnView& v, double low, double high) {
  py::handle np = tabrix::imported("numpy");
  const auto n = v.values.shape(0);
  std::size_t count = 0;
  if (v.kind == 'f') {
    py::array_t<float> out(n);
    count = kn::blank_outside(column_of<float>(v.values), low, high, out.mutable_data());
    if (count == 0) return py::none();
    return v.half ? py::object(out.attr("astype")(np.attr("float16"))) : py::object(out);
  }
  py::array_t<double> out(n);
  switch (v.kind) {
    case 'd': count = kn::blank_outside(column_of<double>(v.values), low, high, out.mutable_data()); break;
    case 'q': count = kn::blank_outside(column_of<std::int64_t>(v.values), low, high, out.mutable_data()); break;
    case 'i': count = kn::blank_outside(column_of<std::int32_t>(v.values), low, high, out.mutable_data()); break;
    case 'h': count = kn::blank_outside(column_of<std::int16_t>(v.values), low, high, out.mutable_data()); break;
  }
  if (count == 0) return py::none();
  return out;
}

// The outliers of a column that is not a plain numpy array (nullable
// integers and floats, sparse values), by pandas' own comparisons; a missing
// value is no outlier.
py::array_t<bool> outside_by_pandas(py::handle column, double low, double high) {
  py::object outside =
      tabrix::compare(column, Py_LT, py::float_(low)) | tabrix::compare(column, Py_GT, py::float_(high));
  return outside.attr("fillna")(false).attr("to_numpy")(py::arg("dtype") = "bool");
}

// Drops the rows at `positions` in place, by position: labels shared with
// other rows (a duplicate index) must not take those rows along.
void drop_rows_at(const py::module_& m, py::handle data, py::handle positions) {
  py::object labels = data.attr("index");
  py::setattr(data, "index", m.attr("pd").attr("RangeIndex")(py::len(labels)));
  try {
    data.attr("drop")(positions, py::arg("inplace") = true, py::arg("axis") = 0);
  } catch (...) {
    py::setattr(data, "index", labels);
    throw;
  }
  py::setattr(data, "index", labels.attr("delete")(positions));
}

py::object remove_outliers(const py::module_& m, Args& a) {
  py::object data = a["data"];
  py::object pd = m.attr("pd");
  if (!py::isinstance(data, pd.attr("DataFrame")))
    tabrix::raise(PyExc_TypeError, py::str("Data type {0} is not supported. Use Pandas DataFrame.").format(py::type::of(data)));

  // The numeric columns are those pandas' select_dtypes gives for the list,
  // nullable and sparse ones included; asked of an empty slice, which copies no data.
  py::list numerics;
  for (const char* name : kNumerics) numerics.append(name);
  py::object head = data.attr("iloc")[py::slice(0, 0, 1)];
  py::set numeric_labels(head.attr("select_dtypes")(py::arg("include") = numerics).attr("columns"));
  py::set wanted(a["columns"]);
  py::list labels(data.attr("columns"));
  py::list dtypes(data.attr("dtypes"));
  std::vector<py::ssize_t> positions;
  std::vector<bool> plain;  // a numpy column of a listed dtype, read by the kernels
  for (py::ssize_t j = 0; j < static_cast<py::ssize_t>(labels.size()); ++j) {
    if (!tabrix::contains(numeric_labels, labels[j]) || !tabrix::contains(wanted, labels[j])) continue;
    positions.push_back(j);
    plain.push_back(py::isinstance<py::dtype>(dtypes[j]) && is_numeric(py::str(dtypes[j]).cast<std::string>()));
  }
  if (positions.empty()) tabrix::raise(PyExc_ValueError, "Numerical columns names are missing.");

  py::object iloc = data.attr("iloc");
  py::object slice_all = py::slice(py::none(), py::none(), py::none());
  py::object selected = data;
  if (positions.size() != labels.size()) {
    py::list at;
    for (auto j : positions) at.append(j);
    selected = iloc[py::make_tuple(slice_all, at)];
  }
  py::tuple fences = calculate_boundaries(m, selected, a["lower_q"], a["upper_q"], tabrix::truthy(a["IQR_adjusted"]));
  py::object np = m.attr("np");
  // Fences of nullable columns may be missing (pd.NA): they flag nothing, like NaN.
  auto as_doubles = [&](py::handle fence) {
    return fence.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np.attr("nan"))
        .cast<py::array_t<double>>();
  };
  auto lower = as_doubles(fences[0]);
  auto upper = as_doubles(fences[1]);

  if (tabrix::truthy(a["replace_with_nan"])) {
    for (std::size_t k = 0; k < positions.size(); ++k) {
      py::object at = py::make_tuple(slice_all, positions[k]);
      if (!plain[k]) {
        py::object column = iloc[at];
        py::array_t<bool> hits = outside_by_pandas(column, lower.at(k), upper.at(k));
        if (tabrix::truthy(hits.attr("any")())) data.attr("isetitem")(positions[k], column.attr("mask")(hits));
        continue;
      }
      ColumnView view = view_of(iloc[at]);
      py::object replaced = blanked(view, lower.at(k), upper.at(k));
      if (replaced.is_none()) continue;
      // Floats take the NaN in place; integers become a float column, as pandas' where makes them.
      if (view.kind == 'd' || view.kind == 'f') iloc[at] = replaced;
      else data.attr("isetitem")(positions[k], replaced);
    }
    return data;
  }

  const auto rows = static_cast<std::size_t>(py::len(data.attr("index")));
  py::array_t<std::uint8_t> flags(static_cast<py::ssize_t>(rows));
  std::fill_n(flags.mutable_data(), rows, std::uint8_t{0});
  std::size_t flagged = 0;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    py::object column = iloc[py::make_tuple(slice_all, positions[k])];
    if (plain[k]) {
      flagged += flag(view_of(column), lower.at(k), upper.at(k), flags.mutable_data());
      continue;
    }
    py::array_t<bool> hits = outside_by_pandas(column, lower.at(k), upper.at(k));
    for (std::size_t i = 0; i < rows; ++i) {
      flags.mutable_data()[i] |= static_cast<std::uint8_t>(hits.data()[i]);
      flagged += hits.data()[i];
    }
  }
  if (flagged > 0) drop_rows_at(m, data, np.attr("flatnonzero")(flags));
  return data;
}

}  // namespace

PYBIND11_MODULE(tametails, m) {
  py::module_ mod = m;
  using tabrix::def;
  using tabrix::set_annotations;
  m.attr("np") = py::module_::import("numpy");
  m.attr("pd") = py::module_::import("pandas");
  const py::float_ lower_q(0.25), upper_q(0.75);

  set_annotations(def(mod, "calculate_IQR", {"data", {"lower_q", lower_q}, {"upper_q", upper_q}},
                      [](Args& a) -> py::object { return calculate_iqr(a["data"], a["lower_q"], a["upper_q"]); }),
                  {{"data", "pd.DataFrame"}, {"return", "tuple"}});
  set_annotations(def(mod, "calculate_boundaries",
                      {"data", {"lower_q", lower_q}, {"upper_q", upper_q}, {"IQR_adjusted", py::bool_(true)}},
                      [mod](Args& a) -> py::object {
                        return calculate_boundaries(mod, a["data"], a["lower_q"], a["upper_q"],
                                                    tabrix::truthy(a["IQR_adjusted"]));
                      }),
                  {{"data", "pd.DataFrame"}, {"return", "tuple"}});
  set_annotations(def(mod, "remove_outliers",
                      {"data", "columns", {"lower_q", lower_q}, {"upper_q", upper_q},
                       {"replace_with_nan", py::bool_(true)}, {"IQR_adjusted", py::bool_(true)}},
                      [mod](Args& a) { return remove_outliers(mod, a); }),
                  {{"data", "pd.DataFrame"}, {"columns", "list"}, {"return", "pd.DataFrame"}});
}
