// Field definitions of a dataset: the name, type and size of every field
// the dataset presents, built from the table when the dataset opens.
#ifndef VPDIR_TABLES_FIELD_DEFS_H_
#define VPDIR_TABLES_FIELD_DEFS_H_

#include <string>
#include <string_view>
#include <vector>

namespace vpdir::tables {

enum class FieldType {
  kUnknown,
  kString,
  kSmallInt,
  kInteger,
  kLargeInt,
  kFloat,
  kCurrency,
  kBoolean,
  kDate,
  kDateTime,
  kMemo,
  kBlob,
};

// The type's name as the framework shows it ("String", "SmallInt", ...).
const char* FieldTypeName(FieldType type);

struct FieldDef {
  std::string name;
  FieldType type = FieldType::kUnknown;
  // Characters of a string field; 0 for the other types.
  int size = 0;
  // The field's number in the table (1-based). Table fields of a type the
  // dataset does not present get no definition, so it may differ from the
  // definition's position.
  int field_no = 0;
};

class FieldDefs {
 public:
  void Clear() { defs_.clear(); }
  void Add(FieldDef def) { defs_.push_back(std::move(def)); }
  int count() const { return static_cast<int>(defs_.size()); }
  // REQUIRES: 0 <= i < count().
  const FieldDef& operator[](int i) const { return defs_[i]; }
  // The definition named name (letter case ignored), null when none.
  const FieldDef* Find(std::string_view name) const;
  auto begin() const { return defs_.begin(); }
  auto end() const { return defs_.end(); }

 private:
  std::vector<FieldDef> defs_;
};

}  // namespace vpdir::tables

#endif  // VPDIR_TABLES_FIELD_DEFS_H_
