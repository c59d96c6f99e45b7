// The table builders: DbfBuilder (dBase III and Clipper), Db4Builder
// (dBase IV) and FoxBuilder (FoxPro 2) create a new, empty table and, when
// it has memo fields, its empty memo file. The header and descriptor layout
// is the one of dbf_file.h.
#ifndef VPDIR_DBF_DBF_BUILDER_H_
#define VPDIR_DBF_DBF_BUILDER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/disk_file.h"
#include "dbf/memo_file.h"

namespace vpdir::dbf {

enum class TableKind {
  kClipper = 0,
  kDBaseIII = 1,
  kDBaseIV = 2,
  kFoxPro2 = 3
};

class DbfBuilder {
 public:
  // name: the table file (trimmed; ".DBF" added when it has no extension).
  explicit DbfBuilder(const std::string& name);
  // Completes the table when Complete has not been called (errors are
  // swallowed then: call Complete to see them).
  virtual ~DbfBuilder();
  DbfBuilder(const DbfBuilder&) = delete;
  DbfBuilder& operator=(const DbfBuilder&) = delete;

  // --- Fields. ---
  // Adds a field: the name upper-cased and cut to 10 characters (an empty
  // name adds nothing), the type letter upper-cased; D is 8 wide, L 1, B, G
  // and M 10 (and make the table one with memo); C may be up to 65535 wide.
  virtual void InsertField(const std::string& name, char type, int width,
                           int decimals);

  // --- Writing the files. ---
  // Writes the table file (an existing one is truncated) and, with memo
  // fields, the memo file; then closes them. Runs once.
  virtual void Complete();
  // Writes the table header and the field descriptors.
  virtual void WriteHeader();
  // Writes the memo file of the builder's kind (set by the constructor, so
  // that the completion run by the destructor writes the right kind too).
  virtual void WriteMemoHeader();

  uint8_t version_without_memo() const { return kVersionWithoutMemo; }
  uint8_t version_with_memo() const { return version_with_memo_; }
  const std::string& table_name() const { return table_name_; }
  const std::string& base_name() const { return base_name_; }
  bool has_memo() const { return memo_; }
  uint32_t record_length() const { return record_length_; }
  size_t field_count() const { return descriptors_.size(); }
  // The memo file's name (MemoFileName: its extension in the letter case
  // of the table's).
  std::string MemoName() const;

 protected:
  static constexpr uint8_t kVersionWithoutMemo = 0x03;
  uint8_t version_with_memo_ = 0x83;
  NewMemoKind memo_kind_ = NewMemoKind::kDb3;

 private:
  std::vector<std::array<uint8_t, 32>> descriptors_;
  std::string table_name_;
  std::string base_name_;
  bool memo_ = false;
  uint32_t record_length_ = 1;
  bool completed_ = false;
  std::unique_ptr<DiskFile> table_file_;
};

// dBase IV: version 0x8B with memo, dBase IV ".dbt".
class Db4Builder : public DbfBuilder {
 public:
  explicit Db4Builder(const std::string& name);
};

// FoxPro 2: version 0xF5 with memo, ".fpt".
class FoxBuilder : public DbfBuilder {
 public:
  explicit FoxBuilder(const std::string& name);
};

// The builder of a table kind: Clipper and dBase III (and any other value)
// DbfBuilder, dBase IV Db4Builder, FoxPro 2 FoxBuilder.
std::unique_ptr<DbfBuilder> MakeBuilder(TableKind kind,
                                        const std::string& name);

}  // namespace vpdir::dbf

#endif  // VPDIR_DBF_DBF_BUILDER_H_
