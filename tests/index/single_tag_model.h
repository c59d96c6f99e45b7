// The model test the single-tag formats (NDX, NTX) share, and the walks it
// compares.
#ifndef VPDIR_TESTS_INDEX_SINGLE_TAG_MODEL_H_
#define VPDIR_TESTS_INDEX_SINGLE_TAG_MODEL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "index/index_file.h"
#include "indexed_memory_table.h"

namespace vpdir::index::testing {

// Every (key text, record) of a tag in order.
using Walked = std::vector<std::pair<std::string, int32_t>>;
Walked Walk(IndexTag* tag);
std::vector<int32_t> Records(IndexTag* tag);

// Keys of a C(12) tag ("INN") inserted in several orders (ascending,
// descending, interleaved, duplicates), the walk compared with a model
// after each count in checkpoints (equal keys after the existing ones);
// the bulk build walking the same records; then every record's key
// changed to moved_key in shuffled order, compared every check_every
// changes.
struct SplitModel {
  // A new file of the format named "s" beside table.
  std::function<std::unique_ptr<IndexFile>(IndexedMemoryTable* table)> create;
  uint32_t max_keys;    // keys a node of the C(12) tag holds
  uint32_t entry_size;  // bytes of one entry
  int keys;
  std::vector<int> checkpoints;
  std::vector<bool> directions;  // true: ascending
  std::string moved_key;
  // Whether each record first gets a change of a field outside the key
  // (which must move nothing).
  bool touch_other_field;
  size_t check_every;
};
void RunSplitModel(const SplitModel& m);

}  // namespace vpdir::index::testing

#endif  // VPDIR_TESTS_INDEX_SINGLE_TAG_MODEL_H_
