// Candidate search spaces: counting and indexing the tuples of pairwise
// distinct column ids, one id per argument, without listing them.
//
// The size tree splits the tuples by selection pattern (for argument k, which
// earlier arguments' branch sets its id is drawn from); each leaf holds a
// mixed-radix block of tuples, so a tuple is found by index in time linear in
// the tree, not in the number of tuples.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tabrix::kernels::candidate_space {

using Id = std::int64_t;
using IdList = std::vector<Id>;
using NodeId = std::vector<std::int64_t>;

struct Entry {
  std::int64_t subset_size = 0;
  std::int64_t current_size = 0;
  std::vector<IdList> colids_on_path;  // sorted lists, argument 0 first
  std::vector<std::int64_t> seq_subset_size;
};

using SizeTree = std::map<NodeId, Entry>;
using CumulTree = std::map<NodeId, std::pair<std::int64_t, std::int64_t>>;  // (offset, size)

// dims[k]: the ids eligible for argument k, or nullptr where the argument is
// missing (the tree stops there). dims.size() is the number of dimensions.
using Dims = std::vector<const IdList*>;

// Selection pattern r of argument k >= 1: k values 0/1 (meshgrid order).
std::vector<int> pattern(std::size_t k, std::uint64_t r);

// Grows the tree from argument `arg_index`: argument 0 creates node (0,);
// argument k >= 1 expands the node `at`, whose entry must be in `tree`.
void build_tree(const Dims& dims, std::size_t arg_index, const NodeId& at, SizeTree& tree);

// The whole size tree.
SizeTree build_tree(const Dims& dims);

// Fills `cumul` below `node` starting at `offset`; returns the node's subtree size.
std::int64_t compute_cumul(const SizeTree& tree, std::size_t n_dims, const NodeId& node,
                           CumulTree& cumul, std::int64_t offset);

// The leaf holding `index`, walking down from `start`; nullopt when no child's
// range holds it.
std::optional<NodeId> find_leaf(const CumulTree& cumul, std::size_t n_dims, const NodeId& start,
                                std::int64_t index);

// Decodes `actual_index` within a leaf from its colids_on_path.
std::vector<Id> decode(const std::vector<IdList>& colids_on_path, std::int64_t actual_index);

// Thrown when a count does not fit in 64 bits.
struct Overflow {};

// Thrown by decode when a list offers no free id for its digit (lists that
// repeat ids): the digit would be taken modulo zero.
struct NoFreeId {};

}  // namespace tabrix::kernels::candidate_space
