// IndexEntry: a key with two numbers: the tag value (the record number in a
// leaf entry, the child block in an interior entry) and an extra record
// number (used by formats whose interior entries carry one).
#ifndef VPDIR_INDEX_INDEX_ENTRY_H_
#define VPDIR_INDEX_INDEX_ENTRY_H_

#include <cstdint>

#include "core/variant.h"

namespace vpdir::index {

class IndexEntry : public core::Variant {
 public:
  using core::Variant::Variant;

  int32_t tag_value() const { return tag_value_; }
  void set_tag_value(int32_t v) { tag_value_ = v; }
  int32_t extra_recno() const { return extra_recno_; }
  void set_extra_recno(int32_t v) { extra_recno_ = v; }

  // Sets both numbers.
  void SetRecord(int32_t recno) { tag_value_ = extra_recno_ = recno; }

 private:
  int32_t tag_value_ = 0;
  int32_t extra_recno_ = 0;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_INDEX_ENTRY_H_
