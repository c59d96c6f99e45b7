// The fuzz targets of the index formats share this harness: a small table
// held in memory whose fields the seeds' keys use (K C100, INN C12, N
// N10.2, D D8, F C1, TEST1 C50, TEST2 N10; twelve records), a scratch
// directory, and the work done on every tag: walks both ways, seeks,
// ranges and matches.
#ifndef VPDIR_FUZZ_INDEX_FUZZ_HARNESS_H_
#define VPDIR_FUZZ_INDEX_FUZZ_HARNESS_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "core/record_bit_set.h"
#include "expr/field_variable.h"
#include "expr/record_source.h"
#include "expr/table_link.h"
#include "index/index_file.h"
#include "index/index_table.h"

namespace vpdir_fuzz {

// Everything here is used by one target or another: inline.
using vpdir::core::EngineError;
using vpdir::index::IndexEntry;
using vpdir::index::IndexTag;

// The environment is read once, on the first call; INDEX_FUZZ_VERBOSE set to any value, even an
// empty one, turns the notes on.
inline bool Verbose() {
  static const bool verbose = getenv("INDEX_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

// Clean errors are printed only in verbose mode and are otherwise dropped, so a caught EngineError
// leaves no trace in a normal run.
inline void Note(const char* what, const EngineError& e) {
  if (Verbose()) std::fprintf(stderr, "  %s: %s\n", what, e.what());
}

// One column of FuzzTable; offset is filled in by the constructor and counts from the start of the
// record image, whose byte 0 is the deletion flag.
struct Field {
  const char* name;
  char type;
  size_t width;
  int decimals;
  size_t offset;
};

// A table in memory: fixed-width record images, the current one and the
// old image of the last replaced record.
class FuzzTable : public vpdir::index::IndexTable,
                  public vpdir::expr::RecordSource {
 public:
  // Offsets start at 1 because byte 0 holds the deletion flag that Deleted reads. Each field
  // variable is given the address of record_, so key expressions read whichever image record_
  // points at.
  FuzzTable(std::string file_name) : file_name_(std::move(file_name)) {
    link_.RegisterTableFunctions(this);
    size_t offset = 1;
    for (Field& f : fields_) {
      f.offset = offset;
      offset += f.width;
      vpdir::expr::FieldVariable::Layout layout;
      layout.type = f.type;
      layout.number = static_cast<int>(&f - fields_) + 1;
      layout.offset = f.offset;
      layout.width = f.width;
      layout.decimals = f.decimals;
      link_.variables().Register(std::make_shared<vpdir::expr::FieldVariable>(
          vpdir::expr::FieldVariable::NamesFor(f.name, "T"), layout, &record_,
          this));
    }
    // With widths 100+12+10+8+1+50+10 the last offset is 192, so each record image is 193 bytes.
    length_ = offset + 1;
    // Records come from i = 0..11; Go(1) points record_ at record 1 before any tag reads a field.
    for (int i = 0; i < 12; ++i) records_.push_back(MakeRecord(i));
    Go(1);
  }

  // Any recno outside 1..size (0, negative, past the end) becomes 0 with a blank image, which is
  // what Eof and BuildEof test. The record is copied into current_, so changes to current_ do not
  // reach records_ unless they are written back.
  void Go(int32_t recno) {
    recno_ = recno >= 1 && recno <= static_cast<int32_t>(records_.size())
                 ? recno
                 : 0;
    current_ = recno_ ? records_[recno_ - 1] : std::string(length_, ' ');
    record_ = current_.data();
  }
  // The appended record becomes current, and changed_ stays set until Written, so RecordChanged
  // reports a pending change to the index.
  void Append(int i) {
    records_.push_back(MakeRecord(i));
    Go(static_cast<int32_t>(records_.size()));
    changed_ = true;
  }
  // Record recno with its fields made from i.
  void Replace(int32_t recno, int i) {
    // Go comes first so that old_ takes the stored image before it is overwritten;
    // UseOldImage(true) then shows key expressions the fields as they were. recno must name a
    // stored record, since records_[recno - 1] is written directly.
    Go(recno);
    old_ = current_;
    current_ = MakeRecord(i);
    records_[recno - 1] = current_;
    record_ = current_.data();
    changed_ = true;
  }
  // UpdateRecords calls this after every step, so a change flag never carries into the next step.
  void Written() { changed_ = false; }

  vpdir::expr::TableLink* ExpressionLink() override { return &link_; }
  std::string Alias() const override { return "T"; }
  std::string TableFileName() const override { return file_name_; }
  bool HasRecordBuffer() const override { return true; }
  bool RecordChanged() const override { return changed_; }
  // Only record_ is switched; the field variables, FieldNumber and FieldDate all read through it,
  // so every field access follows the chosen image.
  void UseOldImage(bool old) override {
    record_ = old ? old_.data() : current_.data();
  }
  int32_t CurrentRecord() const override { return recno_; }
  uint32_t RecordCount() override {
    return static_cast<uint32_t>(records_.size());
  }
  // The build walk runs in physical order: BuildSkip past the last record lands on 0 through Go,
  // and BuildEof then ends the walk.
  void BuildTop() override { Go(1); }
  void BuildSkip() override { Go(recno_ + 1); }
  bool BuildEof() const override { return recno_ == 0; }
  vpdir::core::ProgressSink& BuildProgress() override {
    return vpdir::core::NoProgress();
  }
  bool ExactMatch() const override { return exact_; }
  bool ProductionIndex() const override { return true; }
  void SetProductionIndex() override {}
  void set_exact(bool on) { exact_ = on; }

  int32_t RecNo() const override { return recno_; }
  // MakeRecord leaves byte 0 blank, so records made here are never deleted.
  bool Deleted() const override { return record_[0] != ' '; }
  bool Bof() const override { return false; }
  bool Eof() const override { return recno_ == 0; }
  // The name must match exactly; the result is the 1-based field number, or 0 when no field has
  // that name.
  int FieldNumberOf(std::string_view name) const override {
    for (const Field& f : fields_) {
      if (name == f.name) return static_cast<int>(&f - fields_) + 1;
    }
    return 0;
  }
  char FieldTypeOf(int n) const override {
    return n >= 1 && n <= kFields ? fields_[n - 1].type : 0;
  }
  int FieldLengthByteOf(int n) const override {
    return n >= 1 && n <= kFields ? static_cast<int>(fields_[n - 1].width) : 0;
  }
  double FieldNumber(int n) override {
    double v = 0;
    const Field& f = fields_[n - 1];
    vpdir::expr::ParseFieldNumber({record_ + f.offset, f.width}, &v);
    return v;
  }
  int32_t FieldDate(int n) override {
    const Field& f = fields_[n - 1];
    return vpdir::core::DbfDate::Instance().DateFromText(
        {record_ + f.offset, f.width});
  }
  // The table has no memo fields, so memo text is always empty.
  void FieldMemo(int, std::string* out) override { out->clear(); }

 private:
  // Must equal the number of entries in fields_; the range checks in FieldTypeOf and
  // FieldLengthByteOf use it.
  static constexpr int kFields = 7;

  // For i = 1: K = 37 % 101 gives "K00037", INN "000007700013", N = (1-4)*1.5 gives "-4.50"
  // right-aligned, D "20240102", F "Y", TEST1 "test1", TEST2 10+5 = "15". For i = 0 the date is
  // blank, since every fifth record has none.
  std::string MakeRecord(int i) const {
    std::string r(length_, ' ');
    // Text longer than the field is cut to the width, then padded on the left for right-aligned
    // numbers and on the right otherwise.
    auto put = [&](int n, const std::string& text, bool right) {
      const Field& f = fields_[n];
      std::string cell = text.substr(0, f.width);
      if (right) {
        cell.insert(0, f.width - cell.size(), ' ');
      } else {
        cell.append(f.width - cell.size(), ' ');
      }
      r.replace(f.offset, f.width, cell);
    };
    char buf[32];
    std::snprintf(buf, sizeof buf, "K%05d", (i * 37) % 101);
    put(0, buf, false);
    std::snprintf(buf, sizeof buf, "%012d", 7700000 + (i * 13) % 29);
    put(1, buf, false);
    std::snprintf(buf, sizeof buf, "%.2f", (i % 9 - 4) * 1.5);
    put(2, buf, true);
    put(3, i % 5 == 0 ? "" : "2024010" + std::to_string(i % 9 + 1), false);
    put(4, i % 2 ? "Y" : "N", false);
    put(5, "test" + std::to_string(i % 4), false);
    put(6, std::to_string(10 + i % 3 * 5), true);
    return r;
  }

  Field fields_[kFields] = {{"K", 'C', 100, 0, 0},   {"INN", 'C', 12, 0, 0},
                            {"N", 'N', 10, 2, 0},    {"D", 'D', 8, 0, 0},
                            {"F", 'C', 1, 0, 0},     {"TEST1", 'C', 50, 0, 0},
                            {"TEST2", 'N', 10, 0, 0}};
  std::string file_name_;
  size_t length_ = 0;
  std::vector<std::string> records_;
  std::string current_;
  std::string old_;
  // Points into current_ or old_; every assignment to current_ must be followed by resetting this
  // pointer, as Go and Replace do.
  const char* record_ = nullptr;
  int32_t recno_ = 0;
  bool changed_ = false;
  bool exact_ = false;
  vpdir::expr::TableLink link_;
};

// Made under TMPDIR when it is set and not empty, else under /tmp; the destructor removes only the
// index names the targets write, then the directory.
class Scratch {
 public:
  Scratch() {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                        "/index_fuzz_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      std::perror("index_fuzz: mkdtemp");
      abort();
    }
    dir_ = buf.data();
  }
  ~Scratch() {
    for (const char* name : {"/t.mdx", "/t.cdx", "/t.idx", "/t.ndx", "/t.ntx"})
      unlink((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// One directory per process, created on the first call and removed when the process exits.
inline Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

// Walks tag forward and backward, at most a bound of steps each way.
inline void Walk(IndexTag* tag, int64_t file_size) {
  // Position returns 0 at either end. For a 4096-byte file most is 528, so each direction stops
  // after 2112 steps.
  const int64_t most = file_size / 8 + 16;
  int64_t n = 0;
  for (int32_t r = tag->Position(vpdir::core::kNavTop); r != 0;
       r = tag->Position(vpdir::core::kNavNext)) {
    if (++n > 4 * most) return;  // a tree of shared children: long but ends
  }
  n = 0;
  for (int32_t r = tag->Position(vpdir::core::kNavBottom); r != 0;
       r = tag->Position(vpdir::core::kNavPrevious)) {
    if (++n > 4 * most) return;
  }
}

// Runs one step of Work; a clean error ends only that step.
template <typename F>
void Step(const IndexTag* tag, F step) {
  // Catching per step lets the later steps of Work still run on a tag whose earlier step failed.
  try {
    step();
  } catch (const EngineError& e) {
    Note(tag->name().c_str(), e);
  }
}

inline void Work(IndexTag* tag, FuzzTable* table, int64_t file_size) {
  Step(tag, [&] { Walk(tag, file_size); });
  IndexEntry key;
  // "K00037" and "test2" occur as keys of the records, while "" and "ZZZ" probe both edges; each
  // seek is followed by a read of the position and a step forward.
  for (const char* text : {"K00037", "test2", "", "7700013", "ZZZ"}) {
    Step(tag, [&] {
      key.SetString(text);
      tag->SeekKey(&key);
      tag->Position(vpdir::core::kNavCurrent);
      tag->Position(vpdir::core::kNavNext);
    });
  }
  // Seeks enough in a row for the tree's upper levels to be searched as
  // one (an unshared file), then a step from the last.
  Step(tag, [&] {
    for (int i = 0; i < 40; ++i) {
      key.SetString(i % 3 == 0 ? "K00037" : i % 3 == 1 ? "test2" : "7700013");
      tag->SeekKey(&key);
    }
    tag->Position(vpdir::core::kNavNext);
  });
  Step(tag, [&] {
    // 15 is the TEST2 value of every record whose i % 3 is 1, so a numeric tag finds a match.
    key.SetFloat(15);
    tag->SeekKey(&key);
    tag->Position(vpdir::core::kNavPrevious);
    tag->SeekTagExact(&key);
  });
  vpdir::core::Variant low, high;
  low.SetString("K0");
  high.SetString("K0");
  Step(tag, [&] {
    tag->SetRange(&low, &high, true, true, true);
    Walk(tag, file_size);
  });
  // The range is removed so that the steps after it see the whole tag.
  Step(tag, [&] { tag->SetRange(nullptr, nullptr, false, false, false); });
  vpdir::core::RecordBitSet bits;
  for (int relation : {-127, -125, -124, -123, -122}) {
    Step(tag, [&] { tag->CollectMatches(relation, low, &bits); });
  }
  Step(tag, [&] {
    // The table is moved first so that its current record agrees with the recno handed to the tag.
    table->Go(3);
    tag->SyncToRecord(3);
  });
}

// Writes the input to dir/name and returns the path.
inline std::string WriteInput(const std::string& name, const uint8_t* data,
                              size_t size) {
  const std::string path = TheScratch().dir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    abort();
  }
  return path;
}

// Keeps every tag of file current through an append and three replaces,
// each under the index lock.
inline void UpdateRecords(vpdir::index::IndexFile* file, FuzzTable* table) {
  // Step 0 appends record 13 (twelve plus one); steps 1 to 3 replace records 2, 5 and 13. Only
  // step 0 passes true to UpdateForRecord.
  const int32_t recnos[] = {13, 2, 5, 13};
  for (int step = 0; step < 4; ++step) {
    try {
      if (step == 0) {
        table->Append(40);
      } else {
        table->Replace(recnos[step], 50 + step);
      }
      file->LockIndex();
      file->UpdateForRecord(recnos[step], step == 0);
      file->UnlockIndex();
    } catch (const EngineError& e) {
      // The lock is released on failure as well, so every step starts unlocked.
      file->UnlockIndex();
      Note("update", e);
    }
    table->Written();
  }
}

// The whole run over an opened file: work every tag, update, work again,
// sometimes rebuild and work once more, close.
inline void RunFile(vpdir::index::IndexFile* file, FuzzTable* table,
                    size_t size) {
  const int64_t file_size = static_cast<int64_t>(size);
  for (const auto& tag : file->tags()) Work(tag.get(), table, file_size);
  UpdateRecords(file, table);
  // The bound is doubled after updating. The rebuilt pass uses 1 << 20, which lets each walk run
  // 524352 steps.
  for (const auto& tag : file->tags()) Work(tag.get(), table, file_size * 2);
  // A rebuild happens only when the input size is a multiple of 5 and the file has tags.
  if (size % 5 == 0 && file->tag_count() > 0) {
    try {
      file->RebuildAll();
      for (const auto& tag : file->tags()) Work(tag.get(), table, 1 << 20);
    } catch (const EngineError& e) {
      Note("rebuild", e);
    }
  }
  file->Close();
}

}  // namespace vpdir_fuzz

#endif  // VPDIR_FUZZ_INDEX_FUZZ_HARNESS_H_
