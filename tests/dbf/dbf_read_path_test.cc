// The record buffer served in place from the read-ahead window, the text
// views of StringGetView and the saved record of buffered appends.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_fields.h"
#include "gtest/gtest.h"
#include "numbered_table.h"
#include "support/make_table.h"
#include "support/temp_dir.h"

namespace vpdir::dbf {
namespace {

using test_support::TempDir;

// Opens the protected record-buffer controls the layers above use.
class Table : public DbfFields {
 public:
  using DbfFields::DbfFields;
  using DbfFile::SetRecordBuffer;
  // When set, every write event points the buffer back at the table's own,
  // as index maintenance does after looking at the old image.
  bool reset_buffer_on_write = false;
  void StatusUpdate(int event, int32_t value) override {
    if (event == kEventAfterWrite && reset_buffer_on_write)
      SetRecordBuffer(nullptr);
    DbfFields::StatusUpdate(event, value);
  }
};

std::string TrimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// StringGetView gives StringGet's text for every kind of field, whether the
// record is in the table's own buffer, served from the read-ahead window or
// in a buffer of the caller's.
TEST(ReadPathTest, StringGetViewMatchesStringGet) {
  TempDir dir;
  const std::string path = dir.File("kinds.dbf");
  test_support::MakeTable(path, {{"C5", 'C', 5, 0},
                                 {"N62", 'N', 6, 2},
                                 {"D", 'D', 8, 0},
                                 {"L", 'L', 1, 0},
                                 {"F", 'F', 8, 3},
                                 {"INN", 'C', 12, 0},
                                 {"MEMO", 'M', 10, 0}});
  const std::vector<std::vector<std::string>> records = {
      {},  // blank
      {"abcde", "-1.5", "20120229", "Y", "2.25", "7701234567  ", "memo"},
      {" a  ", "", "", "n", "", "123456789012", ""},
      {"\xC0\xFF \xA0", "12", "", "", "0", " 1 2 3", "x"},
  };
  Table t(path, true, false);
  auto check = [&](const char* where) {
    for (int n = 0; n <= t.field_count() + 1; ++n) {
      SCOPED_TRACE(std::string(where) + " field " + std::to_string(n));
      std::string expected;
      std::string error;
      try {
        expected = t.StringGet(n);
      } catch (const std::exception& e) {
        error = e.what();
      }
      try {
        EXPECT_EQ(std::string(t.StringGetView(n)), expected);
        EXPECT_EQ(error, "");
      } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), error);
      }
    }
  };
  for (const auto& values : records) {
    t.BlankRecord();
    for (size_t i = 0; i < values.size(); ++i)
      t.StringPut(static_cast<int>(i + 1), values[i]);
    check("own buffer");
    t.AppendRec();
  }
  // A date the fast path cannot show goes through the general conversion.
  t.FieldPutN(3, "2012022x");
  check("own buffer");
  t.AppendRec();
  std::vector<char> outside(t.record_length() + 1);
  for (t.GetRec(core::kNavTop); !t.eof(); t.GetRec(core::kNavNext)) {
    check("window");
    std::memcpy(outside.data(), t.record(), outside.size());
    t.SetRecordBuffer(outside.data());
    check("caller's buffer");
    t.SetRecordBuffer(nullptr);
  }
}

// The blanks after the text are found at every width and length, also
// where a blank field follows text, in the table's buffer, in the window (the
// last record of a window ends where the window does) and in a buffer of
// exactly record_length() + 1 bytes; deleted records among them.
TEST(ReadPathTest, TrailingBlanksAtEveryWidth) {
  TempDir dir;
  const std::string path = dir.File("widths.dbf");
  constexpr int kWidest = 70;
  std::vector<test_support::FieldSpec> fields;
  for (int w = 1; w <= kWidest; ++w)
    fields.push_back({"W" + std::to_string(w), 'C', w, 0});
  test_support::MakeTable(path, fields);
  // Text of each length from 0 to the width, bytes above 0x7F and blanks
  // inside it included.
  auto text = [](int w, int len, int seed) {
    std::string s;
    for (int i = 0; i < len; ++i)
      s += (i + seed) % 5 == 2 ? ' '
                               : static_cast<char>(0x80 + (i * 7 + w) % 0x7F);
    if (len > 0) s.back() = static_cast<char>(0xFF - seed);
    return s;
  };
  std::vector<std::vector<std::string>> written;
  {
    Table t(path, true, false);
    for (int len = 0; len <= kWidest; ++len) {
      t.BlankRecord();
      std::vector<std::string> values;
      for (int w = 1; w <= kWidest; ++w) {
        // Every fourth field blank, so that blank fields follow text.
        const int used = (w + len) % 4 == 0 ? 0 : std::min(len, w);
        values.push_back(TrimRight(text(w, used, len % 3)));
        t.StringPut(w, text(w, used, len % 3));
      }
      for (int w = 1; w <= kWidest; ++w)
        ASSERT_EQ(t.StringGetView(w), values[w - 1]) << "width " << w;
      written.push_back(values);
      t.AppendRec();
      // The deletion mark before the first field is no text of it.
      if (len % 3 == 0) t.Delete();
    }
  }
  // Each width of vector instructions the processor has measures alike.
  for (int vector : {32, 16}) {
    SCOPED_TRACE(testing::Message() << "vectors of " << vector << " bytes");
    DbfFields::LimitVectorWidth(vector);
    Table t(path, false, false);
    DbfFields::LimitVectorWidth(32);
    std::vector<char> exact(t.record_length() + 1);
    for (int r = static_cast<int>(written.size()); r >= 1; --r) {
      t.GetRec(r == static_cast<int>(written.size()) ? -4 : -2);
      ASSERT_EQ(t.recno(), r);
      for (int w = 1; w <= kWidest; ++w)
        ASSERT_EQ(t.StringGetView(w), written[r - 1][w - 1]) << "width " << w;
      std::memcpy(exact.data(), t.record(), exact.size());
      t.SetRecordBuffer(exact.data());
      for (int w = 1; w <= kWidest; ++w)
        ASSERT_EQ(t.StringGetView(w), written[r - 1][w - 1]) << "width " << w;
      t.SetRecordBuffer(nullptr);
    }
  }
}

// A record served from the window and then changed in the buffer (without
// PutRec) does not change the window: moving away and back shows the file.
TEST(ReadPathTest, ChangesToARecordReadInPlaceStayOutOfTheWindow) {
  TempDir dir;
  const std::string path = MakeTable(dir, 5);
  Table t(path, true, false);
  const char* const* follow = t.record_address();
  struct Change {
    const char* what;
    void (*apply)(Table&);
  };
  const Change changes[] = {
      {"StringPut", [](Table& x) { x.StringPut(1, "CHANGED"); }},
      {"FieldPutN", [](Table& x) { x.FieldPutN(1, "CHANGED"); }},
      {"NumberPut", [](Table& x) { x.NumberPut(2, 99); }},
      {"BlankRecord", [](Table& x) { x.BlankRecord(); }},
      {"record()", [](Table& x) { std::memset(x.record() + 1, 'Z', 10); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    t.GetRec(core::kNavTop);
    t.GetRec(core::kNavNext);
    ASSERT_EQ(std::string(*follow + 1, 2), "R2");
    c.apply(t);
    t.GetRec(core::kNavNext);
    EXPECT_EQ(std::string(*follow + 1, 2), "R3");
    t.GetRec(core::kNavPrevious);
    EXPECT_EQ(t.StringGetView(1), "R2");
    EXPECT_EQ(t.NumberGet(2), 2);
  }
  // The byte after the record given by record() is the end-of-file mark.
  t.GetRec(3);
  EXPECT_EQ(t.record()[t.record_length()], '\x1A');
  EXPECT_EQ(static_cast<const Table&>(t).record()[t.record_length()], '\x1A');
}

// A record read by number into the table's own buffer (every read of a
// shared table that is not a step) shows each change made to it after
// StringGetView has measured it, while the saved record keeps it as read;
// the next record read shows its own text.
TEST(ReadPathTest, ARecordReadByNumberShowsItsChanges) {
  TempDir dir;
  const std::string path = MakeTable(dir, 5);
  Table t(path, true, true);
  struct Change {
    const char* what;
    void (*apply)(Table&);
    const char* shown;
  };
  const Change changes[] = {
      {"StringPut", [](Table& x) { x.StringPut(1, "CHANGED"); }, "CHANGED"},
      {"FieldPutN", [](Table& x) { x.FieldPutN(1, "PUT"); }, "PUT"},
      {"BlankRecord", [](Table& x) { x.BlankRecord(); }, ""},
      {"record()", [](Table& x) { std::memset(x.record() + 1, 'Z', 10); },
       "ZZZZZZZZZZ"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    t.GetRec(2);
    ASSERT_EQ(t.StringGetView(1), "R2");
    c.apply(t);
    EXPECT_EQ(t.StringGetView(1), c.shown);
    EXPECT_EQ(t.StringGet(1), c.shown);
    // The saved record (the old image of a write) stays the record as read.
    EXPECT_EQ(std::string(t.saved_record() + 1, 2), "R2");
    t.GetRec(3);
    EXPECT_EQ(t.StringGetView(1), "R3");
    t.GetRec(core::kNavCurrent);
    EXPECT_EQ(t.StringGetView(1), "R3");
  }
}

// An unshared table read where its mapping shows it: appends grow the file
// far beyond the mapping while a window of it is in use; the records of
// that window still read as they are, and a scan goes on over the old
// records and the new ones (the mapping grows or is replaced meanwhile).
TEST(ReadPathTest, AScanReadInPlaceOutlivesTheFileGrowing) {
  TempDir dir;
  const std::string path = dir.File("grow.dbf");
  test_support::MakeTable(path, {{"NAME", 'C', 90, 0}});
  auto name = [](int r) { return "NAME " + std::to_string(r); };
  constexpr int kFirst = 20000;  // about 1.8 MB
  constexpr int kAdded = 40000;  // twice that again
  Table t(path, true, false);
  for (int r = 1; r <= kFirst; ++r) {
    t.BlankRecord();
    t.StringPut(1, name(r));
    t.AppendRec();
  }
  t.FlushFile();
  t.GetRec(core::kNavTop);
  for (int r = 1; r < 10; ++r) t.GetRec(core::kNavNext);
  ASSERT_EQ(t.StringGetView(1), name(10));
  for (int r = kFirst + 1; r <= kFirst + kAdded; ++r) {
    t.BlankRecord();
    t.StringPut(1, name(r));
    t.AppendRec();
  }
  t.GetRec(10);
  EXPECT_EQ(t.StringGetView(1), name(10));
  int expect = 10;
  for (t.GetRec(core::kNavNext); !t.eof(); t.GetRec(core::kNavNext)) {
    ++expect;
    ASSERT_EQ(t.StringGetView(1), name(expect));
  }
  EXPECT_EQ(expect, kFirst + kAdded);
  // And back, over the same windows in the other direction.
  for (t.GetRec(core::kNavBottom); !t.bof(); t.GetRec(core::kNavPrevious)) {
    ASSERT_EQ(t.StringGetView(1), name(expect));
    --expect;
  }
  EXPECT_EQ(expect, 0);
}

// A write over the place of the current record in the window leaves the
// record as it was read; reading it again shows the write.
TEST(ReadPathTest, AWriteUnderTheCurrentRecordKeepsItAsRead) {
  TempDir dir;
  const std::string path = MakeTable(dir, 5);
  Table t(path, true, false);
  t.GetRec(core::kNavTop);
  t.GetRec(core::kNavNext);
  const uint64_t at = t.header_length() + t.record_length() + 1;
  t.WriteAt("ZZ", 2, at);
  EXPECT_EQ(t.StringGetView(1), "R2");
  t.GetRec(core::kNavCurrent);
  EXPECT_EQ(t.StringGetView(1), "ZZ");
  // A record written back as it was served from the window.
  t.PutRec(2);
  t.GetRec(core::kNavNext);
  t.GetRec(core::kNavPrevious);
  EXPECT_EQ(t.StringGetView(1), "ZZ");
}

// While a buffer of the caller's is in place, reads fill it; the table's
// own record is the one read before, and comes back with SetRecordBuffer.
TEST(ReadPathTest, ACallersBufferReceivesTheRecordsRead) {
  TempDir dir;
  const std::string path = MakeTable(dir, 5);
  Table t(path, false, false);
  t.GetRec(core::kNavTop);
  t.GetRec(core::kNavNext);
  std::vector<char> mine(t.record_length() + 1, '?');
  t.SetRecordBuffer(mine.data());
  t.GetRec(core::kNavNext);
  EXPECT_EQ(std::string(mine.data() + 1, 2), "R3");
  t.GetRec(5);
  EXPECT_EQ(t.StringGetView(1), "R5");
  EXPECT_EQ(mine.back(), '?');  // only the record's bytes
  t.SetRecordBuffer(nullptr);
  EXPECT_EQ(t.StringGetView(1), "R2");
}

// The saved record of a buffered append is the record appended, also once
// the pending appends have been written in between.
TEST(ReadPathTest, SavedRecordOfBufferedAppends) {
  TempDir dir;
  const std::string path = dir.File("wide.dbf");
  test_support::MakeTable(
      path, {{"NO", 'C', 8, 0}, {"WIDE", 'C', 60000, 0}});  // 17 to a MiB
  Table t(path, true, false);
  for (int i = 1; i <= 40; ++i) {
    t.BlankRecord();
    t.StringPut(1, std::to_string(i));
    t.StringPut(2, std::string(i, 'w'));
    ASSERT_EQ(t.AppendRec(), i);
    if (i % 7 == 0) t.FlushFile();
    ASSERT_EQ(t.saved_recno(), i);
    ASSERT_EQ(TrimRight(std::string_view(t.saved_record() + 1, 8)),
              std::to_string(i));
    ASSERT_EQ(t.saved_record()[9 + i - 1], 'w');
  }
  t.GetRec(40);
  EXPECT_EQ(t.StringGetView(2), std::string(40, 'w'));
}

// The saved record after PutRec and AppendRec is what was written, even
// when an event hook points the record buffer elsewhere meanwhile.
TEST(ReadPathTest, SavedRecordIsWhatWasWritten) {
  TempDir dir;
  const std::string path = MakeTable(dir, 3);
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    Table t(path, true, shared);
    t.reset_buffer_on_write = true;
    t.GetRec(1);
    std::vector<char> edit(t.record(), t.record() + t.record_length() + 1);
    std::memcpy(edit.data() + 1, "EDITED", 6);
    t.SetRecordBuffer(edit.data());
    t.PutRec(1);
    EXPECT_EQ(std::string(t.saved_record() + 1, 6), "EDITED");
    std::memcpy(edit.data() + 1, "ADDED ", 6);
    t.SetRecordBuffer(edit.data());
    t.AppendRec();
    EXPECT_EQ(std::string(t.saved_record() + 1, 6), "ADDED ");
  }
}

}  // namespace
}  // namespace vpdir::dbf
