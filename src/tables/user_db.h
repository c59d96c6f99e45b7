// UserDb: the directory program's procedural table interface. Ten numbered
// work areas (one of them current), each holding at most one dataset; open
// a table with an index tag in the current area; read and write fields as
// text; append, delete, skip, go to top, find a key; build and drop tags;
// and TableService, which empties, creates, re-creates (keeping the data),
// packs, reindexes and describes tables.
//
// Failures the layer detects itself are shown through ShowMsg (the current
// Ui) as the diagnostics "DB01" to "DB08" and become a false result; other
// errors of the dataset (a refused record lock, a failing pack, ...) reach
// the caller.
//
// File names are full paths in Windows-1251. Extension rule: a table file
// name whose fourth character from the end is not "." gets ".dbf"; its
// index file is the name with the last four characters replaced by ".mdx",
// or by ".cdx" for a FoxPro table's compound index (the .cdx that exists
// where no .mdx does, or a FoxPro table's new one).
//
// Two text formats: the schema string "NAME,T,LEN,DEC;..." (read up to the
// first empty specification) and the tag list "TAG|EXPRESSION;...".
//
// Code page: a table counts as OEM when header byte 29 (the language
// byte) is 0x00, 0x26 or 0x65 for OpenTable, 0x00 or 0x26 for the
// maintenance opens of TableService; OEM tables convert their text.
#ifndef VPDIR_TABLES_USER_DB_H_
#define VPDIR_TABLES_USER_DB_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tables/dbf_data_set.h"

namespace vpdir::tables {

class UserDb {
 public:
  static constexpr int kAreas = 10;
  // Header bytes the layer reads and patches.
  static constexpr size_t kHeaderBytes = 32;
  static constexpr size_t kProductionByte = 28;
  static constexpr size_t kLanguageByte = 29;
  static constexpr uint8_t kOemLanguage = 0x26;

  // TableService modes.
  enum Mode : int {
    kEmpty = 0,
    kCreate = 1,
    kRebuildTags = 2,
    kPack = 3,
    kRestructure = 4,
    kDescribe = 5,
    kListTags = 6,
    kTagUnique = 7,
  };

  UserDb();
  ~UserDb();
  UserDb(const UserDb&) = delete;
  UserDb& operator=(const UserDb&) = delete;

  // The program's one instance (its work areas start empty).
  static UserDb& Instance();

  // Makes area n current; returns the previous current area.
  uint8_t SelectArea(uint8_t n);
  // Opens the table in the current area with tag as its order (DB01 to
  // DB05). With an empty tag and an existing index file the file is opened
  // (its tags kept current) and the order is natural.
  bool OpenTable(const std::string& file, const std::string& tag);
  // Closes and frees the table of the current area (DB06, also for an area
  // closed before).
  bool CloseTable();

  // Record routines on the current table (a table must be open there;
  // otherwise "Cannot perform this operation on a closed dataset").
  std::string GetFieldText(const std::string& field);
  std::string SetFieldText(const std::string& field, const std::string& value,
                           bool edit_and_post);
  // Appends a record; when values[0] trimmed is not empty, value i goes to
  // field i (values beyond the last field are not stored).
  bool AppendRecord(const std::vector<std::string>& values, bool post);
  bool DeleteRecord();
  // Moves up to count records (negative: backwards); the moves that landed
  // on a record (negative backwards).
  int SkipRecords(int count);
  bool AtEnd();
  bool GoTop();
  bool FindKey(const std::string& key, bool exact, bool near);

  // Builds (or rebuilds) a tag; with an empty tag drops the index file,
  // with an empty expression drops the tag (DB07, DB08). Always true.
  bool BuildIndexTag(const std::string& file, const std::string& tag,
                     const std::string& expression, bool allow_duplicates);
  // Table maintenance by mode (see Mode). text: the schema (modes 1 and 4,
  // in; mode 5, out) or the tag list (mode 6, out).
  bool TableService(int mode, const std::string& file, std::string& text,
                    const std::string& tag, const std::string& expression,
                    bool silent, bool oem);

  uint8_t current_area() const { return current_area_; }
  // The dataset of area n (1..10), null when empty.
  DbfDataSet* area(int n) const;
  bool oem_flag(int n) const;

  static std::string ApplyExtensionRule(const std::string& file);
  static std::string IndexFileName(const std::string& table_file);

 private:
  DbfDataSet& Table() const;
  // BuildIndexTag with the index file named.
  bool BuildTagIn(const std::string& file, const std::string& index,
                  const std::string& tag, const std::string& expression,
                  bool allow_duplicates);
  // The language byte of the table's header; nothing when unreadable.
  static std::optional<uint8_t> LanguageByte(const std::string& file);
  // Reads the 32 header bytes, lets patch change them and writes them
  // back. False when the file cannot be opened for writing.
  template <typename Patch>
  static bool PatchHeader(const std::string& file, Patch patch);
  std::unique_ptr<DbfDataSet> MaintenanceOpen(const std::string& file,
                                              const std::string& tag,
                                              const std::string& saved_tags,
                                              bool* oem);
  bool Create(const std::string& file, const std::string& schema,
              const std::string& tag, const std::string& expression,
              bool silent, bool oem);
  bool Restructure(const std::string& file, const std::string& schema,
                   bool oem);
  static std::string TagList(const DbfDataSet& ds);

  std::array<std::unique_ptr<DbfDataSet>, kAreas> areas_;
  std::array<bool, kAreas> oem_{};
  uint8_t current_area_ = 0;
  // The current table. has_current_ stays set after CloseTable (the area
  // then has no table, and a second CloseTable reports DB06).
  DbfDataSet* current_ = nullptr;
  bool has_current_ = false;
};

}  // namespace vpdir::tables

#endif  // VPDIR_TABLES_USER_DB_H_
