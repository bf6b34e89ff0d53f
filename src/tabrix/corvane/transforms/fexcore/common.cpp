/*
 * Gives the generating transforms their shared steps, from choosing columns in fit to naming
 * results in transform. In fit, fit_column_meta settles names, dtypes and descriptions;
 * capped_candidates then offers a limited draw, and its None answer tells the caller to enumerate
 * every candidate. In transform, run_exec_tr computes one result per candidate, clean_result
 * replaces NaN and infinity, and NewColumns gathers what describes the new columns until publish
 * stores it on the object. Most helpers look things up through the shared module pointer, so
 * set_module has to run before them.
 */
#include "tabrix/corvane/transforms/fexcore/common.hpp"

#include <cstdint>

namespace fexcore {
namespace {

py::module_* the_module = nullptr;
PyObject* own_unique_name = nullptr;

}  // namespace

py::module_& module() { return *the_module; }

void set_module(py::module_& m) {
  // Held for the life of the process, like the module itself.
  the_module = new py::module_(m);
}

py::object logger() { return module().attr("logger"); }

bool asserts_on() { return tabrix::truthy(tabrix::imported("builtins").attr("__debug__")); }

// The caller computes `ok` before this runs, so switching assertions off drops the raise but not
// the work behind the condition. PyErr_SetNone has to precede the throw, because error_already_set
// takes over whatever error is pending at that moment.
void check(bool ok) {
  if (ok || !asserts_on()) return;
  PyErr_SetNone(PyExc_AssertionError);
  throw py::error_already_set();
}

py::object type_name_of(py::handle obj) { return py::type::handle_of(obj).attr("__name__"); }

bool type_named(py::handle obj, const char* name) { return tabrix::text_equals(type_name_of(obj), name); }

py::list keys_holding(py::handle obj, py::handle ns) {
  py::list keys;
  for (py::handle key : ns) {
    py::object value = ns[key];
    if (value.ptr() == obj.ptr()) keys.append(key);
  }
  return keys;
}

py::object namestr(py::handle, tabrix::Args& args) { return keys_holding(args["obj"], args["namespace"]); }

py::str make_uid(const char* prefix, py::handle name) {
  py::object uuid = module().attr("uuid").attr("uuid4")();
  return py::str("{}{}_{}").format(prefix, text_of(name), text_of(uuid));
}

// One uid feeds both attributes; a second make_uid call would draw another uuid4 and make them
// differ.
void set_uid(py::handle self, const char* prefix, py::handle name) {
  py::str uid = make_uid(prefix, name);
  py::setattr(self, "uid", uid);
  py::setattr(self, "long_name", uid);
}

// Because col_names and col_dtypes are overwritten, a later fit without them reuses those of the
// previous fit. The attribute col_as_json_objects is left alone, so descriptions derived from
// names are derived afresh on each fit.
ColumnMeta fit_column_meta(py::handle self, tabrix::Args& fit_args) {
  py::object col_names = fit_args["col_names"];
  py::object col_dtypes = fit_args["col_dtypes"];
  py::object col_as_json_objects = fit_args["col_as_json_objects"];
  ColumnMeta meta;
  meta.names = col_names.is_none() ? py::object(self.attr("col_names")) : col_names;
  meta.dtypes = col_dtypes.is_none() ? py::object(self.attr("col_dtypes")) : col_dtypes;
  if (!col_as_json_objects.is_none()) {
    meta.jsons = col_as_json_objects;
  } else {
    py::object own = self.attr("col_as_json_objects");
    if (own.is_none() && !meta.names.is_none()) {
      py::object get_json = module().attr("TableKit").attr("get_json_for_name");
      py::list jsons;
      for (py::handle name : meta.names) jsons.append(get_json(name));
      meta.jsons = jsons;
    } else {
      meta.jsons = own;
    }
  }
  py::setattr(self, "col_names", meta.names);
  py::setattr(self, "col_dtypes", meta.dtypes);
  py::setattr(self, "col_names_", meta.names);
  py::setattr(self, "col_dtypes_", meta.dtypes);
  py::setattr(self, "col_as_json_objects_", meta.jsons);
  return meta;
}

// Looks texts up by object address: ten columns sharing one dtype object cost one str() call,
// while equal dtypes held as separate objects are each converted.
py::str DtypeTexts::at(py::ssize_t j) {
  py::object dtype = dtypes_[py::int_(j)];
  py::object id = py::int_(reinterpret_cast<std::uintptr_t>(dtype.ptr()));
  if (seen_.contains(id)) return seen_[id][py::int_(1)];
  py::str text(dtype);
  seen_[id] = py::make_tuple(dtype, text);  // keeps the dtype alive, so its id stays unique
  return text;
}

bool dtype_accepted(py::handle text, py::handle datatypes) {
  py::object resolved = module().attr("resolve_basic_datatypes")(datatypes);
  return tabrix::contains(resolved, text);
}

py::object full_slice() { return py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr)); }

// On a numpy array this index gives a one-dimensional view, not a copy, so a function that returns
// its argument hands back the caller's memory. clean_result handles that case.
py::object column_of(py::handle df, py::ssize_t colid) {
  return df[py::make_tuple(full_slice(), colid)];
}

py::object column_of(py::handle df, py::handle colid) {
  return df[py::make_tuple(full_slice(), colid)];
}

py::object columns_of(py::handle X, py::handle cols) {
  return X[py::make_tuple(full_slice(), py::list(py::reinterpret_borrow<py::object>(cols)))];
}

py::ssize_t column_count(py::handle df) {
  py::object shape = df.attr("shape");
  return shape[py::int_(1)].cast<py::ssize_t>();
}

py::object as_n_by_one(py::handle arr) { return arr.attr("reshape")(-1, 1); }

long ndim_of(py::handle arr) { return arr.attr("ndim").cast<long>(); }

long output_width(py::handle arr) {
  return ndim_of(arr) == 1 ? 1 : arr.attr("shape")[py::int_(1)].cast<long>();
}

// Stops at the first rejection, so the constraints after it are neither run nor cached for this
// column. An empty list accepts the column. Cache entries are keyed by the constraint's __name__
// and the column name, so constraints sharing a __name__ also share their entry for a column.
bool constraints_pass(py::handle tgraph, py::handle constraints, py::handle column,
                      py::handle col_name) {
  const bool cached = !tgraph.is_none();
  for (py::handle fc : constraints) {
    py::object key = fc.attr("__name__");
    py::object result;
    if (cached && tabrix::truthy(tgraph.attr("fcache_contains_key")(key, col_name))) {
      result = tgraph.attr("does_col_satisfy_fc")(key, col_name);
    } else {
      result = fc(column);
      if (cached) tgraph.attr("add_to_fc_cache")(key, col_name, result);
    }
    if (result.ptr() == Py_False) return false;  // identity: numpy false, 0 or None pass
  }
  return true;
}

py::list eligible_columns(py::handle df, py::handle col_names, py::handle col_dtypes, py::handle types,
                          py::handle check, py::handle fcs) {
  py::list out;
  DtypeTexts texts(col_dtypes);
  const py::ssize_t m = column_count(df);
  for (py::ssize_t j = 0; j < m; ++j) {
    if (!tabrix::contains(types, texts.at(j))) continue;
    py::object column = column_of(df, j);
    py::object name = col_names[py::int_(j)];
    // A default-constructed handle is null and tests false. Python's None is not null, so passing
    // it as `fcs` would select the three-argument call.
    py::object passed = fcs ? check(fcs, column, name) : check(column, name);
    if (tabrix::truthy(passed)) out.append(py::int_(j));
  }
  return out;
}

// The space is built and get_size called even when assertions are off, since only check looks at
// that setting; errors from either call surface regardless.
void check_candidate_count(py::handle self, py::handle df, py::handle col_names, py::handle col_dtypes,
                           std::size_t count) {
  py::object space = self.attr("get_candidates_space_descriptor")(df, col_names, col_dtypes);
  check(space.attr("get_size")().equal(py::int_(count)));
}

// The lambda keeps `attr` as a bare pointer, so the text must outlive the method, as a string
// literal does. The constraints and tgraph are read anew on each call.
tabrix::MethodBody constraints_method(const char* attr) {
  return [attr](py::handle self, tabrix::Args& args) {
    return py::object(py::bool_(constraints_pass(self.attr("tgraph"), self.attr(attr), args[0], args[1])));
  };
}

py::object capped_candidates(py::handle self, py::handle descriptor) {
  py::object tgraph = self.attr("tgraph");
  if (tgraph.is_none()) return py::none();
  py::object cap = tgraph.attr("max_feature_generate_one_node");
  if (cap.is_none()) return py::none();
  return self.attr("reduce_count_of_candidates_from_search_space_descriptor")(descriptor, cap);
}

py::object fitted(py::object est, py::handle data) {
  py::object answer = est.attr("fit")(data);
  return answer.is_none() ? est : answer;
}

// A refusal leaves colids_ as it was, so the caller has to act on the false answer.
bool fit_colids(py::handle self, py::handle X, py::handle col_names, py::handle col_dtypes) {
  if (tabrix::truthy(self.attr("apply_all"))) {
    py::object space = self.attr("get_candidates_space_descriptor")(X, col_names, col_dtypes);
    // Cleared before the draw, so an error there leaves None behind and not the columns of an
    // earlier fit.
    py::setattr(self, "colids_", py::none());
    py::object colids = capped_candidates(self, space);
    if (colids.is_none()) colids = self.attr("get_candidates")(X, col_names, col_dtypes);
    py::setattr(self, "colids_", colids);
    return true;
  }
  if (column_count(X) != 1) {
    logger().attr("warning")(py::str("More columns than 1 provided for apply_all in transform ") + self.attr("name"));
    return false;
  }
  py::list only;
  only.append(0);
  py::setattr(self, "colids_", only);
  return true;
}

bool transform_admissible(py::handle self, py::handle X) {
  if (py::object(self.attr("apply_all")).ptr() != Py_False || column_count(X) == 1) return true;
  logger().attr("warning")(
      py::str(" More than admissible number of columns provided for transform with apply_all=False for transform ") +
      self.attr("name"));
  return false;
}

bool pooled(py::handle self) {
  py::object tgraph = self.attr("tgraph");
  return !tgraph.is_none() && tabrix::truthy(tgraph.attr("multiprocessing"));
}

// Both paths give one result per argument in argument order, since starmap keeps the order of its
// tasks. The pool pickles the bound exec_tr and X for its workers, so exec_tr must deliver its
// work as a return value: attributes it sets on self in a worker do not reach this process.
py::list run_exec_tr(py::handle self, const py::list& first_args, py::handle X, py::handle n_jobs) {
  py::object exec_tr = self.attr("exec_tr");
  if (!pooled(self)) {
    py::list results;
    for (py::handle arg : first_args) results.append(exec_tr(arg, X));
    return results;
  }
  py::list tasks;
  for (py::handle arg : first_args) tasks.append(py::make_tuple(arg, X));
  py::object pool = module().attr("multiprocessing").attr("Pool")(n_jobs);
  py::object results;
  try {
    results = pool.attr("starmap")(exec_tr, tasks);
  } catch (py::error_already_set& error) {
    // Shut the workers down, then report the task's own error.
    error.restore();
    // Fetching clears the pending error, which lets terminate and join run Python code. A second
    // failure in them is dropped, and the throw picks up the restored first error.
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    try {
      pool.attr("terminate")();
      pool.attr("join")();
    } catch (py::error_already_set&) {
    }
    PyErr_Restore(type, value, trace);
    throw py::error_already_set();
  }
  // A pool can be joined only after close or terminate.
  pool.attr("close")();
  pool.attr("join")();
  return py::list(results);
}

py::list run_exec_tr(py::handle self, py::ssize_t count, py::handle X, py::handle n_jobs) {
  py::list args;
  for (py::ssize_t i = 0; i < count; ++i) args.append(py::int_(i));
  return run_exec_tr(self, args, X, n_jobs);
}

// may_share_memory compares memory bounds only, so it can answer yes for arrays that share no
// element. That costs an extra copy but misses no real overlap. The copy comes before the
// replacement in case that call works in place.
py::object clean_result(py::object result, py::handle source) {
  py::handle np = tabrix::imported("numpy");
  if (tabrix::truthy(np.attr("may_share_memory")(result, source))) result = result.attr("copy")();
  return module().attr("TableKit").attr("replace_nan_and_inf")(result);
}

// An exact ndarray of shape (n,) indexed with [..., None] becomes (n, 1). Subclasses and other
// array types take the expand_dims route.
py::object as_column_block(py::handle result) {
  static PyObject* ndarray = tabrix::imported("numpy").attr("ndarray").ptr();
  if (reinterpret_cast<PyObject*>(Py_TYPE(result.ptr())) == ndarray) {
    py::object index = py::make_tuple(py::ellipsis(), py::none());
    return py::reinterpret_borrow<py::object>(result)[index];
  }
  return tabrix::imported("numpy").attr("expand_dims")(result, py::arg("axis") = -1);
}

// The extra reference is never released, so the address cannot be reused by another function that
// add_name would then mistake for this one.
void set_own_unique_name_function(py::handle fn) { own_unique_name = fn.inc_ref().ptr(); }

// Fills the set behind the shortcut in add_name, or gives it up by setting taken_ to None when
// col_names_ is not a list or holds anything but exact str objects. A str subclass is turned down
// too, as it can define its own equality.
NewColumns::NewColumns(py::handle self, Order order)
    : self_(py::reinterpret_borrow<py::object>(self)),
      existing_(self.attr("col_names_")),
      order_(order),
      taken_(py::set()) {
  if (!PyList_Check(existing_.ptr())) {
    taken_ = py::none();
    return;
  }
  py::set taken = taken_;
  for (py::handle name : existing_) {
    if (!PyUnicode_CheckExact(name.ptr())) {
      taken_ = py::none();
      return;
    }
    taken.add(name);
  }
}

// With col_names_ ["a"], a first proposal "log(a)" is free and kept; a second one is found in
// taken_ and goes to the function with the full list. The chosen name joins names_ and taken_, so
// the next proposal is checked against it. Wrapping taken_ in py::set shares the existing set and
// does not copy it.
py::object NewColumns::add_name(const py::object& proposed) {
  py::object fn = module().attr("TableKit").attr("get_unique_column_name");
  py::object name;
  // A free proposal comes back unchanged; only a clash needs the function's scan.
  if (fn.ptr() == own_unique_name && !taken_.is_none() && PyUnicode_CheckExact(proposed.ptr()) &&
      !py::set(taken_).contains(proposed)) {
    name = proposed;
  } else {
    name = fn(proposed, order_ == Order::made_first ? names_ + existing_ : existing_ + names_);
  }
  names_.append(name);
  if (!taken_.is_none()) {
    if (PyUnicode_CheckExact(name.ptr())) py::set(taken_).add(name);
    else taken_ = py::none();
  }
  return name;
}

// Adds one entry to each of the three lists, which keeps them parallel; add_name alone extends
// only names_.
void NewColumns::add(const py::object& proposed_name, py::handle dtype, py::handle function_name,
                     const py::list& parameters) {
  add_name(proposed_name);
  dtypes_.append(dtype);
  jsons_.append(generated_json(function_name, parameters));
}

void NewColumns::publish() const {
  py::setattr(self_, "new_column_names_", names_);
  py::setattr(self_, "new_column_dtypes_", dtypes_);
  py::setattr(self_, "new_column_as_json_objects_", jsons_);
}

// For name "div", positions 0 and 2 and inputs a, b, c, the proposal grows from "div(" to
// "div(a__c)", and the parameters are the descriptions of a and c.
void add_mapped_column(NewColumns& made, const py::object& name, py::handle names_in, py::handle jsons_in,
                       py::handle block, std::initializer_list<py::object> positions) {
  py::object proposal = name + py::str("(");
  py::list parameters;
  bool first = true;
  for (const py::object& position : positions) {
    if (!first) proposal = proposal + py::str("__");
    first = false;
    proposal = proposal + py::str(names_in[position]);
    parameters.append(jsons_in[position]);
  }
  proposal = proposal + py::str(")");
  made.add(proposal, block.attr("dtype"), name, parameters);
}

// A result of shape (n, 2) with name "pca" and inner "a" is proposed as "pca_0(a)" and "pca_1(a)";
// under output_index the second one's parameters start with {"output_index": 1}. A width of 0 adds
// nothing.
void add_result_columns(NewColumns& made, py::list& blocks, py::object result, py::handle X,
                        const py::object& name, py::handle inner, const py::list& described,
                        OutputDescription wide) {
  const long width = output_width(result);
  if (width == 1) {
    result = clean_result(result, X);
    made.add(proposed_name(name, inner), result.attr("dtype"), name, described);
    // A result of shape (n, 1) is a block already; another axis would make it (n, 1, 1).
    blocks.append(ndim_of(result) == 1 ? as_column_block(result) : result);
    return;
  }
  if (width > 0) result = clean_result(result, X);  // every output column is cleaned; one pass does it
  for (long o = 0; o < width; ++o) {
    blocks.append(as_column_block(column_of(result, o)));
    py::object indexed = name + py::str("_" + std::to_string(o));
    if (wide == OutputDescription::indexed_function) {
      // Each description gets its own parameter list, as a lone column's does.
      PyObject* copied = PySequence_List(described.ptr());
      if (!copied) throw py::error_already_set();
      py::list own = py::reinterpret_steal<py::list>(copied);
      made.add(proposed_name(indexed, inner), result.attr("dtype"), indexed, own);
      continue;
    }
    py::dict index;
    index["output_index"] = py::int_(o);
    py::list parameters;
    parameters.append(index);
    for (py::handle d : described) parameters.append(d);
    made.add(proposed_name(indexed, inner), result.attr("dtype"), name, parameters);
  }
}

// Stores the given list itself, not a copy, so columns that pass the same list would share their
// parameters.
py::dict generated_json(py::handle function_name, const py::list& parameters) {
  py::module_& m = module();
  py::dict json;
  json[m.attr("JSON_FUNCTION_NAME_TOKEN")] = function_name;
  json[m.attr("JSON_TYPE_TOKEN")] = m.attr("JSON_TYPE_FUNCTION_VALUE");
  json[m.attr("JSON_PARAMETER_TOKEN")] = parameters;
  return json;
}

py::str proposed_name(py::handle name, py::handle inner) {
  // `name` must be text: a name of another type fails as string concatenation would.
  py::object text = py::reinterpret_borrow<py::object>(name) + py::str("(") + inner + py::str(")");
  return py::str(text);
}

}  // namespace fexcore
