// Candidate search spaces: the abstract protocol, the one-candidate space and
// the tree-shaped space of tuples of distinct columns. Counting and indexing
// run in the native kernel; the trees are rebuilt from the dimension lists on
// every call, so later changes to the lists are seen.
#include <algorithm>
#include <optional>
#include <string>

#include "kernels/candidate_space.hpp"
#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
namespace {

using tabrix::Args;
namespace cs = tabrix::kernels::candidate_space;

// The dimension lists of a space, converted once per call.
struct DimLists {
  // Owns the converted lists, while dims holds plain pointers into them. Moving the struct keeps
  // the pointers valid because the vector's buffer moves along; a copy would still point into the
  // source.
  std::vector<std::optional<cs::IdList>> storage;
  cs::Dims dims;
};

cs::IdList to_ids(py::handle list) {
  cs::IdList ids;
  // Goes through Python's int conversion first, so ids given as numpy integers are accepted too.
  for (py::handle id : list) ids.push_back(tabrix::as_int64(py::int_(py::reinterpret_borrow<py::object>(id))));
  return ids;
}

DimLists dims_of(py::handle self) {
  py::dict by_arg = self.attr("matching_colids_by_arg");
  DimLists out;
  const auto n = static_cast<std::size_t>(py::len(by_arg));
  // Sized once before filling. Growing the vector later would relocate the entries and break the
  // pointers taken from it.
  out.storage.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    py::int_ key(k);
    // A missing key and a None value both leave the slot empty, which reaches the kernel as a null
    // pointer. That is distinct from an empty list, which is passed as a list without ids.
    if (!by_arg.contains(key)) continue;
    py::object list = by_arg[key];
    if (list.is_none()) continue;
    out.storage[k] = to_ids(list);
  }
  for (auto& entry : out.storage) out.dims.push_back(entry ? &*entry : nullptr);
  return out;
}

// A node is identified on the Python side by a tuple of integers, and the root by the empty tuple.
py::tuple node_tuple(const cs::NodeId& id) {
  py::tuple out(id.size());
  for (std::size_t i = 0; i < id.size(); ++i) out[i] = py::int_(id[i]);
  return out;
}

cs::NodeId node_id(py::handle tuple) {
  cs::NodeId id;
  // None also stands for the root, so it converts to the same empty id as an empty tuple.
  if (tuple.is_none()) return id;
  for (py::handle part : tuple) id.push_back(tabrix::as_int64(part));
  return id;
}

py::list ids_list(const cs::IdList& ids) {
  py::list out;
  for (cs::Id id : ids) out.append(py::int_(id));
  return out;
}

py::tuple entry_tuple(const cs::Entry& e) {
  py::list path;
  for (const auto& ids : e.colids_on_path) path.append(ids_list(ids));
  py::tuple counts(e.seq_subset_size.size());
  for (std::size_t i = 0; i < e.seq_subset_size.size(); ++i) counts[i] = py::int_(e.seq_subset_size[i]);
  // The field order is a contract with entry_of, which reads positions 0 to 3 back: subset size,
  // current size, the id lists on the path, then the counts.
  return py::make_tuple(e.subset_size, e.current_size, path, counts);
}

cs::Entry entry_of(py::handle value) {
  py::tuple t = py::reinterpret_borrow<py::object>(value);
  cs::Entry e;
  e.subset_size = tabrix::as_int64(t[0]);
  e.current_size = tabrix::as_int64(t[1]);
  // Trees handed in by callers may hold unsorted lists; the kernel's set
  // steps and digits read them sorted.
  for (py::handle ids : t[2]) {
    e.colids_on_path.push_back(to_ids(ids));
    // Just the native copy is sorted; the caller's lists keep their order.
    std::sort(e.colids_on_path.back().begin(), e.colids_on_path.back().end());
  }
  for (py::handle count : t[3]) e.seq_subset_size.push_back(tabrix::as_int64(count));
  return e;
}

// Argument k at a node reads the node's first k counts and path lists; an
// entry that holds fewer fails as indexing it would.
void require_path_of(py::handle given, const cs::Entry& e, std::size_t k) {
  py::tuple t = py::reinterpret_borrow<py::object>(given);
  // Counts are checked before path lists at each position. With k = 2 and a count tuple that holds
  // one value, j = 1 raises "tuple index out of range"; the type name in the message is that of
  // the container that was too short.
  for (std::size_t j = 0; j < k; ++j) {
    py::handle short_one;
    if (e.seq_subset_size.size() <= j) short_one = t[3];
    else if (e.colids_on_path.size() <= j) short_one = t[2];
    if (!short_one) continue;
    tabrix::raise(PyExc_IndexError, py::str("{} index out of range").format(type_name_of(short_one)));
  }
}

cs::SizeTree size_tree_of(py::handle tree) {
  cs::SizeTree out;
  for (auto item : py::reinterpret_borrow<py::dict>(tree)) out[node_id(item.first)] = entry_of(item.second);
  return out;
}

cs::CumulTree cumul_tree_of(py::handle tree) {
  cs::CumulTree out;
  for (auto item : py::reinterpret_borrow<py::dict>(tree)) {
    py::tuple range = py::reinterpret_borrow<py::object>(item.second);
    // The pair holds where the node's block of candidate indexes starts and ends. Decoding
    // subtracts the start, and the end of the root gives the total size.
    out[node_id(item.first)] = {tabrix::as_int64(range[0]), tabrix::as_int64(range[1])};
  }
  return out;
}

[[noreturn]] void key_error(py::handle key) {
  // The key is wrapped in a one-element tuple because Python unpacks a tuple value into the
  // exception's arguments. Without it, the node key (0, 1) would show up as two arguments instead
  // of one key.
  PyErr_SetObject(PyExc_KeyError, py::make_tuple(key).ptr());
  throw py::error_already_set();
}

// Translates the kernel's own exceptions into Python ones. Errors already raised by Python calls
// inside fn pass through untouched.
template <class Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const cs::Overflow&) {
    PyErr_SetString(PyExc_OverflowError, "candidate count too large");
    throw py::error_already_set();
  } catch (const cs::NoFreeId&) {
    // Keeps the error that Python integer arithmetic gives for a modulo by zero, so callers see a
    // ZeroDivisionError and not a kernel type.
    PyErr_SetString(PyExc_ZeroDivisionError, "integer modulo by zero");
    throw py::error_already_set();
  }
}

// An index as a 64-bit integer; nullopt when it lies beyond that range
// (no candidate can have it).
std::optional<std::int64_t> index_of(py::handle index) {
  // PyNumber_Index accepts integers and objects with __index__, but raises TypeError for a float
  // such as 1.0 instead of truncating it.
  py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Index(index.ptr()));
  if (!as_int) throw py::error_already_set();
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow);
  // Set for values too large in either direction, so a huge negative index is handled like a huge
  // positive one.
  if (overflow) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

py::object candidate_object(const std::vector<cs::Id>& seq) {
  // With one dimension the candidate is a bare id, not a one-element tuple. Code that needs tuples
  // throughout has to wrap it, as FreeMap does in its fit.
  if (seq.size() == 1) return py::int_(seq[0]);
  py::tuple out(seq.size());
  for (std::size_t i = 0; i < seq.size(); ++i) out[i] = py::int_(seq[i]);
  return out;
}

std::int64_t native_size(py::handle self) {
  DimLists d = dims_of(self);
  cs::SizeTree tree = cs::build_tree(d.dims);
  cs::CumulTree cumul;
  // Starts at the root with a running count of 0, so the end of the root's range equals the number
  // of candidates.
  cs::compute_cumul(tree, d.dims.size(), cs::NodeId{}, cumul, 0);
  auto root = cumul.find(cs::NodeId{});
  // A tree that yields no range for the root is reported as KeyError with the empty tuple, the key
  // of the root.
  if (root == cumul.end()) key_error(py::tuple());
  return root->second.second;
}

// Decodes `index` from the two trees; a missing leaf is a KeyError of the
// cumulative lookup, as for any index outside the space.
py::object decode_candidate(const cs::CumulTree& cumul, const cs::SizeTree& tree, std::size_t n_dims,
                            std::optional<std::int64_t> index) {
  std::optional<cs::NodeId> leaf;
  // The native lookup is skipped for an index beyond 64 bits, which leaves leaf empty and ends in
  // the same error as an index that no leaf covers.
  if (index) leaf = cs::find_leaf(cumul, n_dims, cs::NodeId{}, *index);
  if (!leaf) key_error(py::none());
  auto range = cumul.find(*leaf);
  if (range == cumul.end()) key_error(node_tuple(*leaf));
  // The leaf must be present in both trees: the cumulative one gives the offset, the size tree the
  // ids to decode. Trees from callers may disagree, hence the second check.
  auto entry = tree.find(*leaf);
  if (entry == tree.end()) key_error(node_tuple(*leaf));
  // The kernel gets the position within the leaf, not the global index. If the leaf's range starts
  // at 12, index 14 decodes position 2.
  return candidate_object(cs::decode(entry->second.colids_on_path, *index - range->second.first));
}

}  // namespace

void add_search_space(py::module_& m) {
  py::object abc = m.attr("ABC");
  // The classes below are created with the metaclass of ABC, because that metaclass is what
  // refuses to instantiate a class with abstract methods left open.
  py::object abc_meta = py::type::of(abc);
  py::object abstract_base =
      tabrix::ClassBuilder(m, "AbstractCandidatesSpaceDescriptor", py::make_tuple(m.attr("ABC")), abc_meta)
          .abstract_method("get_size", {}, [](py::handle, Args&) { return py::none(); })
          .abstract_method("get_candidate", {"index"}, [](py::handle, Args&) { return py::none(); })
          .finish();

  // Needs no tree: the size is 1, and index 0 is the one valid index. Any other index raises a
  // bare IndexError, where the tree-shaped space raises KeyError.
  tabrix::ClassBuilder(m, "SingletonCandidateSpaceDescriptor", py::make_tuple(abstract_base), abc_meta)
      .init({"candidate"})
      .method("get_size", {}, [](py::handle, Args&) { return py::object(py::int_(1)); })
      .method("get_candidate", {"index"},
              [](py::handle self, Args& args) -> py::object {
                if (args["index"].equal(py::int_(0))) return self.attr("candidate");
                PyErr_SetNone(PyExc_IndexError);
                throw py::error_already_set();
              })
      .finish();

  tabrix::ClassBuilder(m, "CandidatesSpaceDescriptor", py::make_tuple(abstract_base), abc_meta)
      .init({}, [](py::handle self, Args&) {
        // Each instance gets its own dict, so spaces do not share dimensions.
        py::setattr(self, "matching_colids_by_arg", py::dict());
        return py::none();
      })
      .method("add_dimension_spec", {"matching_colids"},
              [](py::handle self, Args& args) {
                py::dict by_arg = self.attr("matching_colids_by_arg");
                // The current length is the next key, so keys run 0, 1, 2 in the order of the
                // calls. The tree code relies on this gapless numbering to match dimensions with
                // argument positions. The dict object is the one stored on self, so the assignment
                // reaches the instance.
                by_arg[py::int_(py::len(by_arg))] = args["matching_colids"];
                return py::none();
              })
      .method("get_size", {},
              [](py::handle self, Args&) -> py::object {
                py::dict by_arg = self.attr("matching_colids_by_arg");
                // A space without dimensions, or with an empty first one, has size 0 and is
                // answered here without building a tree.
                if (py::len(by_arg) == 0) return py::int_(0);
                if (py::len(by_arg[py::int_(0)]) == 0) return py::int_(0);
                return self.attr("_get_size")();
              })
      .method("_get_size", {},
              [](py::handle self, Args&) { return guarded([&] { return py::object(py::int_(native_size(self))); }); })
      .method("get_candidate", {"index"},
              [](py::handle self, Args& args) {
                return guarded([&] {
                  // Both trees are rebuilt for each index, so fetching many candidates repeats
                  // that work. Callers can build the trees once with get_tree_desc and
                  // compute_cumul_left_tree_size and pass them to _get_candidate.
                  DimLists d = dims_of(self);
                  cs::SizeTree tree = cs::build_tree(d.dims);
                  cs::CumulTree cumul;
                  cs::compute_cumul(tree, d.dims.size(), cs::NodeId{}, cumul, 0);
                  return decode_candidate(cumul, tree, d.dims.size(), index_of(args["index"]));
                });
              })
      .method("get_tree_desc", {},
              [](py::handle self, Args&) {
                // Starts at argument 0 with an empty tree; the None node id stands for the root.
                return self.attr("_build_tree_desc")(0, py::list(), py::dict(), py::none());
              })
      .method("_build_tree_desc", {"arg_index", "colids_on_path", "current_tree", "current_node_id"},
              [](py::handle self, Args& args) {
                return guarded([&] {
                  py::object current_tree = args["current_tree"];
                  DimLists d = dims_of(self);
                  const auto arg_index = tabrix::as_size(args["arg_index"]);
                  cs::SizeTree tree;
                  cs::NodeId at = node_id(args["current_node_id"]);
                  // When building starts below argument 0, the kernel needs the entry of the node
                  // it continues from. It is taken from the caller's tree, and a node missing
                  // there raises KeyError.
                  if (arg_index >= 1 && arg_index < d.dims.size() && d.dims[arg_index] != nullptr) {
                    py::object given = current_tree[node_tuple(at)];
                    tree[at] = entry_of(given);
                    // Checked before the kernel reads the entry, so a short one becomes an
                    // IndexError and not a read past the end of a vector.
                    require_path_of(given, tree[at], arg_index);
                  }
                  cs::build_tree(d.dims, arg_index, at, tree);
                  for (const auto& [id, entry] : tree) {
                    // The starting node came from the caller's tree, so it is not written back;
                    // the caller's own entry stays as it was.
                    if (arg_index >= 1 && id == at) continue;
                    current_tree[node_tuple(id)] = entry_tuple(entry);
                  }
                  // The dict passed in is extended in place and returned, so the caller sees the
                  // new nodes even without using the result.
                  return current_tree;
                });
              })
      .method("compute_cumul_left_tree_size", {"tree"},
              [](py::handle self, Args& args) {
                return self.attr("_compute_cumul_left_tree_size")(args["tree"], py::tuple(), py::dict(), 0);
              })
      .method("_compute_cumul_left_tree_size",
              {"tree_desc", "current_node_id", "current_cumul_tree", "current_cumul"},
              [](py::handle self, Args& args) {
                return guarded([&] {
                  py::object out = args["current_cumul_tree"];
                  cs::SizeTree tree = size_tree_of(args["tree_desc"]);
                  cs::CumulTree cumul;
                  // The depth comes from the dimensions on self, not from the tree, so the tree
                  // passed in has to belong to this same space.
                  const std::size_t n_dims = py::len(self.attr("matching_colids_by_arg"));
                  cs::compute_cumul(tree, n_dims, node_id(args["current_node_id"]), cumul,
                                    tabrix::as_int64(args["current_cumul"]));
                  // Ranges are merged into the caller's dict, and an existing entry for the same
                  // node is replaced.
                  for (const auto& [id, range] : cumul) out[node_tuple(id)] = py::make_tuple(range.first, range.second);
                  return out;
                });
              })
      .method("_get_node_id", {"cumul_tree", "current_node_id", "index"},
              [](py::handle self, Args& args) -> py::object {
                std::optional<std::int64_t> index = index_of(args["index"]);
                // Here an index without a leaf gives None, whereas the candidate lookups turn the
                // same case into a KeyError.
                if (!index) return py::none();
                const std::size_t n_dims = py::len(self.attr("matching_colids_by_arg"));
                auto leaf = cs::find_leaf(cumul_tree_of(args["cumul_tree"]), n_dims, node_id(args["current_node_id"]), *index);
                if (!leaf) return py::none();
                return node_tuple(*leaf);
              })
      .method("_get_candidate", {"cumul_tree", "desc_tree", "index"},
              [](py::handle self, Args& args) {
                const std::size_t n_dims = py::len(self.attr("matching_colids_by_arg"));
                return guarded([&] {
                  // The caller's trees are converted on each call, and entry_of sorts the id lists
                  // on the way, so unsorted lists decode in the same order as sorted ones.
                  return decode_candidate(cumul_tree_of(args["cumul_tree"]), size_tree_of(args["desc_tree"]), n_dims,
                                          index_of(args["index"]));
                });
              })
      .finish();
}

}  // namespace fexcore
