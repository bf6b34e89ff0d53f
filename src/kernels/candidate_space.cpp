/*
 * Expands one argument per tree level, turns the leaf counts into consecutive index ranges, then
 * walks an index down to its leaf and decodes it there. A NodeId is the path of pattern numbers
 * from the root, so a prefix names an ancestor and map order visits a subtree contiguously.
 * build_tree must run first, compute_cumul then fills the map that find_leaf searches, and decode
 * works on the colids_on_path of the leaf found.
 */
#include "kernels/candidate_space.hpp"

#include <algorithm>
#include <iterator>

namespace tabrix::kernels::candidate_space {
namespace {

// Counts multiply along a path, so a product past 64 bits throws instead of wrapping to a
// plausible block size.
std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_mul_overflow(a, b, &out)) throw Overflow{};
  return out;
}

// The set operations in build_tree need ascending input, and a repeated id would count as two
// choices.
IdList sorted_unique(const IdList& ids) {
  IdList out(ids);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Children of `node` among the keys of `tree`, ascending by last component.
template <class Tree>
std::vector<typename Tree::const_iterator> children_of(const Tree& tree, const NodeId& node) {
  // The scan starts at `node` itself, which the length test leaves out, and also steps over deeper
  // descendants, so its cost grows with the whole subtree.
  std::vector<typename Tree::const_iterator> out;
  // Keys with the prefix `node` follow it contiguously in lexicographic order.
  for (auto it = tree.lower_bound(node); it != tree.end(); ++it) {
    const NodeId& key = it->first;
    if (key.size() < node.size() || !std::equal(node.begin(), node.end(), key.begin())) break;
    if (key.size() == node.size() + 1) out.push_back(it);
  }
  // Lexicographic order of equal-length siblings is the order of their last component.
  return out;
}

}  // namespace

// Needs k >= 1. The first two bits are swapped against plain binary order: for k = 3, r = 1 gives
// {0, 1, 0}, r = 2 gives {1, 0, 0} and r = 4 gives {0, 0, 1}.
std::vector<int> pattern(std::size_t k, std::uint64_t r) {
  std::vector<int> bits(k);
  if (k == 1) {
    bits[0] = static_cast<int>(r & 1);
    return bits;
  }
  bits[0] = static_cast<int>((r >> 1) & 1);
  bits[1] = static_cast<int>(r & 1);
  for (std::size_t j = 2; j < k; ++j) bits[j] = static_cast<int>((r >> j) & 1);
  return bits;
}

void build_tree(const Dims& dims, std::size_t arg_index, const NodeId& at, SizeTree& tree) {
  if (arg_index >= dims.size() || dims[arg_index] == nullptr) return;
  const IdList& ids = *dims[arg_index];
  if (arg_index == 0) {
    IdList sorted(ids);  // argument 0 keeps its list as given, duplicates included
    std::sort(sorted.begin(), sorted.end());
    const auto n = static_cast<std::int64_t>(ids.size());
    NodeId root_child{0};
    Entry entry;
    entry.subset_size = n;
    entry.current_size = n;
    entry.colids_on_path = {sorted};
    entry.seq_subset_size = {n};
    tree[root_child] = std::move(entry);
    build_tree(dims, 1, root_child, tree);
    return;
  }
  const std::size_t k = arg_index;
  const IdList own = sorted_unique(ids);
  const std::uint64_t patterns = std::uint64_t{1} << k;
  // An id is either in or not in each path list, so it fits exactly one pattern and the subsets
  // are disjoint.
  for (std::uint64_t r = 0; r < patterns; ++r) {
    const Entry& parent = tree.at(at);  // re-read: recursion below grows the map
    const std::vector<int> b = pattern(k, r);
    IdList subset = own;
    std::vector<std::int64_t> counts;
    counts.reserve(k + 1);
    std::int64_t current_size = 1;
    for (std::size_t j = 0; j < k; ++j) {
      // An id drawn from argument j's set leaves j one choice fewer. With ids {1, 2} then {2, 3},
      // r = 0 gives subset {3}, counts {2, 1} and 2 tuples; r = 1 gives {2}, counts {1, 1} and 1
      // tuple.
      const std::int64_t d = parent.seq_subset_size[j] - b[j];
      current_size = checked_mul(current_size, d);
      counts.push_back(d);
      const IdList& path = parent.colids_on_path[j];
      IdList next;
      if (b[j] == 1)
        std::set_intersection(subset.begin(), subset.end(), path.begin(), path.end(), std::back_inserter(next));
      else
        std::set_difference(subset.begin(), subset.end(), path.begin(), path.end(), std::back_inserter(next));
      subset.swap(next);
    }
    const auto subset_size = static_cast<std::int64_t>(subset.size());
    counts.push_back(subset_size);
    current_size = checked_mul(current_size, subset_size);
    // Empty branches get no node, so the numbers of siblings can have gaps.
    if (current_size <= 0) continue;
    NodeId child(at);
    child.push_back(static_cast<std::int64_t>(r));
    Entry entry;
    entry.subset_size = subset_size;
    entry.current_size = current_size;
    entry.colids_on_path = parent.colids_on_path;
    entry.colids_on_path.push_back(std::move(subset));
    entry.seq_subset_size = std::move(counts);
    tree[child] = std::move(entry);
    build_tree(dims, k + 1, child, tree);
  }
}

SizeTree build_tree(const Dims& dims) {
  SizeTree tree;
  build_tree(dims, 0, NodeId{}, tree);
  return tree;
}

// Leaves take consecutive ranges in key order: leaf sizes 2 and 1 from offset 0 become (0, 2) and
// (2, 1), and their parent gets (0, 3).
std::int64_t compute_cumul(const SizeTree& tree, std::size_t n_dims, const NodeId& node,
                           CumulTree& cumul, std::int64_t offset) {
  if (node.size() == n_dims) {
    auto found = tree.find(node);
    if (found == tree.end()) return 0;
    cumul[node] = {offset, found->second.current_size};
    return found->second.current_size;
  }
  std::int64_t total = 0;
  for (auto child : children_of(tree, node)) {
    std::int64_t size = compute_cumul(tree, n_dims, child->first, cumul, offset + total);
    if (__builtin_add_overflow(total, size, &total)) throw Overflow{};
  }
  cumul[node] = {offset, total};
  return total;
}

std::optional<NodeId> find_leaf(const CumulTree& cumul, std::size_t n_dims, const NodeId& start,
                                std::int64_t index) {
  NodeId node = start;
  while (node.size() != n_dims) {
    bool moved = false;
    for (auto child : children_of(cumul, node)) {
      const auto [offset, size] = child->second;
      // Offsets are absolute, so `index` is not rebased on the way down.
      if (offset <= index && index < offset + size) {
        node = child->first;
        moved = true;
        break;
      }
    }
    if (!moved) return std::nullopt;
  }
  return node;
}

// Digits are read from the last argument backwards, because the counts reduce earlier arguments
// for ids taken by later ones. Lists {1, 2} and {3} with index 1 pick 3, then 2, giving (2, 3).
std::vector<Id> decode(const std::vector<IdList>& colids_on_path, std::int64_t actual_index) {
  std::vector<Id> seq;
  seq.reserve(colids_on_path.size());
  for (auto list = colids_on_path.rbegin(); list != colids_on_path.rend(); ++list) {
    IdList available;
    available.reserve(list->size());
    for (Id id : *list)
      if (std::find(seq.begin(), seq.end(), id) == seq.end()) available.push_back(id);
    const auto count = static_cast<std::int64_t>(available.size());
    if (count == 0) throw NoFreeId{};
    // Python's modulo: the digit is never negative.
    std::int64_t digit = actual_index % count;
    if (digit < 0) digit += count;
    seq.push_back(available[static_cast<std::size_t>(digit)]);
    // Subtracting the digit makes the division exact, also below zero: -1 with count 3 has digit 2
    // and leaves -1.
    actual_index = (actual_index - digit) / count;
  }
  std::reverse(seq.begin(), seq.end());
  return seq;
}

}  // namespace tabrix::kernels::candidate_space
