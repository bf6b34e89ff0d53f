// Steps every generating transform of fexcore shares: column metadata of
// fit, dtype and constraint eligibility (with the tgraph cache), the cap,
// the pool-or-loop runner of exec_tr, cleaning, naming and describing new
// columns, and the small array and object helpers of the module's topic
// files. Everything that the module lets callers rebind (TableKit,
// resolve_basic_datatypes, the JSON constants, multiprocessing) is looked up
// on the module at call time.
#pragma once
#include <initializer_list>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace fexcore {
namespace py = pybind11;

// The module object of fexcore, for late-bound lookups (set at import).
py::module_& module();
void set_module(py::module_& m);

// The module attribute `logger`, looked up at call time.
py::object logger();

// "<prefix><text of name>_<uuid4 text>", the uid of a transform.
py::str make_uid(const char* prefix, py::handle name);

// Sets uid and long_name of `self` to make_uid(prefix, name).
void set_uid(py::handle self, const char* prefix, py::handle name);

// --- fit ---------------------------------------------------------------

struct ColumnMeta {
  py::object names;
  py::object dtypes;
  py::object jsons;
};

// The column names, dtypes and descriptions a fit works with, from its
// arguments `col_names`, `col_dtypes` and `col_as_json_objects`: those that
// are None fall back to the constructor's attributes, and descriptions are
// built from the names when neither side gives any. Stored as
// col_names/col_dtypes (overwritten) and col_names_/col_dtypes_/col_as_json_objects_.
ColumnMeta fit_column_meta(py::handle self, tabrix::Args& fit_args);

// Text forms of column dtypes for one eligibility pass: columns share a
// handful of dtype objects, and str(dtype) is slow in numpy.
class DtypeTexts {
 public:
  explicit DtypeTexts(py::handle col_dtypes) : dtypes_(py::reinterpret_borrow<py::object>(col_dtypes)) {}
  py::str at(py::ssize_t j);

 private:
  py::object dtypes_;
  py::dict seen_;
};

// Whether `text` is in the list resolve_basic_datatypes(datatypes) makes.
bool dtype_accepted(py::handle text, py::handle datatypes);

// The slice `:`.
py::object full_slice();

// One column (all rows) of a two-dimensional array: df[:, colid].
py::object column_of(py::handle df, py::ssize_t colid);
py::object column_of(py::handle df, py::handle colid);

// X[:, list(cols)]
py::object columns_of(py::handle X, py::handle cols);

// Number of columns of a two-dimensional array.
py::ssize_t column_count(py::handle df);

// arr.reshape(-1, 1)
py::object as_n_by_one(py::handle arr);

long ndim_of(py::handle arr);

// Output width of a computed array: 1 for one dimension, else its columns.
long output_width(py::handle arr);

// The feature-constraint check: constraint results come from the tgraph
// cache when it holds them, otherwise from the constraint (and are cached).
// Only a result that is the False object itself rejects the column.
bool constraints_pass(py::handle tgraph, py::handle constraints, py::handle column,
                      py::handle col_name);

// The positions j of df, ascending, whose dtype text is in `types` (used as
// given: already resolved) and whose column passes the constraint method
// `check`: check(df[:, j], col_names[j]), or check(fcs, df[:, j],
// col_names[j]) when `fcs` is given.
py::list eligible_columns(py::handle df, py::handle col_names, py::handle col_dtypes, py::handle types,
                          py::handle check, py::handle fcs = py::handle());

// Checks (when assertions are on) that the search space of `self` holds
// `count` candidates, as many as its get_candidates enumerated.
void check_candidate_count(py::handle self, py::handle df, py::handle col_names, py::handle col_dtypes,
                           std::size_t count);

// A method (dfc, <column name>) answering whether column dfc passes the
// feature constraints held in the attribute `attr`: all_fc_satisifed and
// its per-argument forms.
tabrix::MethodBody constraints_method(const char* attr);

// The capped candidates of `descriptor` when tgraph sets a cap that applies,
// else None (the caller then enumerates every candidate).
py::object capped_candidates(py::handle self, py::handle descriptor);

// What est.fit(data) answers, or `est` itself when that is None.
py::object fitted(py::object est, py::handle data);

// Sets colids_, the columns a per-column transform (UnoMap, UnoFit) works
// on: with a truthy apply_all, the capped draw of its search space or else
// every candidate; otherwise column 0 of a one-column X. False, after a
// warning, when apply_all is off and X has more than one column.
bool fit_colids(py::handle self, py::handle X, py::handle col_names, py::handle col_dtypes);

// False, after a warning, when apply_all is the False object itself and X
// has more than one column: the transform of a per-column transform then
// answers None.
bool transform_admissible(py::handle self, py::handle X);

// --- transform ---------------------------------------------------------

// Whether transforms run their per-column work in a process pool
// (tgraph.multiprocessing is truthy).
bool pooled(py::handle self);

// self.exec_tr(i, X) for i in range(count), in order: in a process pool of
// n_jobs workers when tgraph.multiprocessing is truthy, otherwise in a loop.
// The second form takes the first arguments explicitly.
py::list run_exec_tr(py::handle self, py::ssize_t count, py::handle X, py::handle n_jobs);
py::list run_exec_tr(py::handle self, const py::list& first_args, py::handle X, py::handle n_jobs);

// NaN/inf of a computed result set to 0 through TableKit.replace_nan_and_inf.
// A result that shares memory with `source` (a function that answered a view
// of its input) is copied first, so the caller's data is never written.
py::object clean_result(py::object result, py::handle source);

// The result with a trailing axis of length 1 (a one-dimensional result
// becomes a block of one column).
py::object as_column_block(py::handle result);

// Collects names, dtypes and descriptions of the new columns of one
// transform call, then publishes them on the object.
class NewColumns {
 public:
  // Where the names made so far go in the list a proposal is checked
  // against: after col_names_, or ahead of them.
  enum class Order { inputs_first, made_first };
  explicit NewColumns(py::handle self, Order order = Order::inputs_first);
  // Unique name for `proposed` against col_names_ and the names made so far.
  py::object add_name(const py::object& proposed);
  // A generated-column description {functionName, type, parameter}.
  void add(const py::object& proposed_name, py::handle dtype, py::handle function_name,
           const py::list& parameters);
  void publish() const;  // new_column_names_, new_column_dtypes_, new_column_as_json_objects_
  const py::list& names() const { return names_; }

 private:
  py::object self_;
  py::object existing_;  // col_names_ (kept as given: list concatenation below)
  Order order_;
  py::list names_, dtypes_, jsons_;
  // Every name taken so far, while they are all plain text (then set
  // membership is list membership); None once a name is not.
  py::object taken_;
};

// Registers the module's own TableKit.get_unique_column_name, so naming can
// skip its linear scan when that function is the one in use.
void set_own_unique_name_function(py::handle fn);

// Adds to `made` the column `block` that the function `name` computed from
// the input columns at `positions`: proposed as name(<input>__<input>...),
// its parameters the inputs' descriptions.
void add_mapped_column(NewColumns& made, const py::object& name, py::handle names_in, py::handle jsons_in,
                       py::handle block, std::initializer_list<py::object> positions);

// How each column of a result wider than one column is described: under
// the indexed name name_<o> with the inputs' descriptions, or under the
// transform's name with {"output_index": o} ahead of them.
enum class OutputDescription { indexed_function, output_index };

// Cleans `result` (an array; NaN/inf become 0 and X is never written),
// appends its columns to `blocks` as blocks of one column and adds them to
// `made`. A one-column result is proposed as name(inner) and described by
// `name` and `described`; column o of a wider one is proposed as
// name_<o>(inner) and described as `wide` says.
void add_result_columns(NewColumns& made, py::list& blocks, py::object result, py::handle X,
                        const py::object& name, py::handle inner, const py::list& described,
                        OutputDescription wide);

// The description of a generated column, keys in their fixed order.
py::dict generated_json(py::handle function_name, const py::list& parameters);

// name + "(" + inner + ")"; `name` must be text.
py::str proposed_name(py::handle name, py::handle inner);

// Whether the interpreter runs with assertions (not started with -O).
bool asserts_on();

// Raises AssertionError (no message) when assertions are on and `ok` is false.
void check(bool ok);

using tabrix::text_of;

// The name of the type of `obj`; a transform whose `name` argument is None
// takes it from its estimator (for a class, its metaclass).
py::object type_name_of(py::handle obj);

// Whether the name of the type of `obj` is `name`.
bool type_named(py::handle obj, const char* name);

// The keys of `ns` whose value is `obj` itself.
py::list keys_holding(py::handle obj, py::handle ns);

// The namestr(obj, namespace) method of the transforms: keys_holding.
py::object namestr(py::handle self, tabrix::Args& args);

}  // namespace fexcore
