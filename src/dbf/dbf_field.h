// DbfField: one field of an open table, as the layers above see it. The
// table's field list owns one per field, in field order.
#ifndef VPDIR_DBF_DBF_FIELD_H_
#define VPDIR_DBF_DBF_FIELD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/variant.h"

namespace vpdir::dbf {

class DbfFields;

class DbfField {
 public:
  // owner: the table this field belongs to (it owns the field, so the
  // pointer never outlives it).
  DbfField(DbfFields* owner, std::string name, char type, uint8_t width_byte,
           uint8_t decimals_byte, int number, uint32_t offset)
      : owner_(owner),
        name_(std::move(name)),
        type_(type),
        width_byte_(width_byte),
        decimals_byte_(decimals_byte),
        number_(number),
        offset_(offset) {}
  virtual ~DbfField() = default;
  DbfField(const DbfField&) = delete;
  DbfField& operator=(const DbfField&) = delete;

  // A notification slot; nothing to do for a plain field.
  virtual void Changed() {}
  // The field's value as a variant. A plain field has none (null); the
  // expression engine reads fields through its own field variables.
  virtual std::unique_ptr<core::Variant> Value() const { return nullptr; }

  DbfFields* owner() const { return owner_; }
  const std::string& name() const { return name_; }
  char type() const { return type_; }
  uint8_t width_byte() const { return width_byte_; }
  uint8_t decimals_byte() const { return decimals_byte_; }
  int number() const { return number_; }
  uint32_t offset() const { return offset_; }

 private:
  DbfFields* owner_;
  std::string name_;
  char type_;
  uint8_t width_byte_;
  uint8_t decimals_byte_;
  int number_;
  uint32_t offset_;
};

}  // namespace vpdir::dbf

#endif  // VPDIR_DBF_DBF_FIELD_H_
