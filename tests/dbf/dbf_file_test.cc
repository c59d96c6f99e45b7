/*
 * Exercises DbfFile and DbfFields against real sample tables, tables built by MakeTable in a
 * TempDir, copies with damaged headers and tables written or read by python3 libraries. The tests
 * cover opening and refusing files, record navigation, deletion marks, buffered and shared
 * appends, deferred headers, record and table locks, events and renaming with the memo file.
 * ExpectError, NameOf and ExpectWellFormed check a message, the first field of the current record
 * and the file layout. WriteWatcher, EventLog and IndexedTable override StatusUpdate or
 * IndexOpenForLock to watch or steer the engine. Each test makes its own files, so no test depends
 * on another.
 */
#include "dbf/dbf_file.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "dbf/dbf_builder.h"
#include "dbf/dbf_fields.h"
#include "gtest/gtest.h"
#include "numbered_table.h"
#include "support/file_bytes.h"
#include "support/make_table.h"
#include "support/temp_dir.h"

namespace vpdir::dbf {
namespace {

using core::DbfError;
using core::Format;
using test_support::DataFile;
using test_support::Patch;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// Expects fn to throw a DbfError whose text is exactly message.
void ExpectError(const std::function<void()>& fn, const std::string& message) {
  // Only DbfError is caught here; any other exception escapes to gtest, which fails the test with
  // that exception's text.
  try {
    fn();
    // Reached only when fn returned normally.
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const DbfError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

std::string NameOf(const DbfFile& t) {
  // Skips byte 0, the deletion mark, and copies the 10 bytes of the first field.
  std::string s(t.record() + 1, 10);
  // Cuts at the first blank, so "R3" followed by eight blanks gives "R3". With no blank, find
  // gives npos and all 10 bytes are kept.
  return s.substr(0, s.find(' '));
}

// 97 bytes: a 32-byte header, two 32-byte field descriptors and one terminator byte, so record 1
// starts at offset 97.
constexpr uint32_t kHl = 32 * 2 + 33;  // header length of MakeTable's tables
// One deletion byte plus the field widths; the field-width case below makes the second field 6
// bytes wide, giving 17, one more than this.
constexpr uint32_t kRl = 16;           // its record length

TEST(DbfFileTest, RealTablesOpenAndEveryFieldReads) {
  struct Case {
    const char* file;
    uint32_t records;
    int fields;
  } cases[] = {
      {"infused-dbf/dbase_03.dbf", 14, 31},
      {"infused-dbf/cp1251.dbf", 4, 2},
      {"infused-dbf/dbase_30.dbf", 34, 145},
      {"infused-dbf/dbase_83.dbf", 67, 15},
      {"infused-dbf/dbase_8b.dbf", 10, 6},
      {"infused-dbf/dbase_f5.dbf", 975, 59},
      {"ndbfreaderex/TEST1C.DBF", 0, 4},  // Clipper: one byte more header
      {"ndbfreaderex/TEST3.DBF", 3, 4},
      {"ndbfreaderex/BDE_TEST_3_512.dbf", 4, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      // The second argument opens the table for writing and the third shares it, as the appending
      // tests below use them; here the table is opened read-only and shared.
      DbfFields t(DataFile(c.file), false, true);
      EXPECT_EQ(t.record_count(), c.records);
      EXPECT_EQ(t.field_count(), c.fields);
      uint32_t seen = 0;
      // On a table with no records, such as TEST1C.DBF, the top read already sets eof, so the body
      // never runs and seen stays 0.
      for (t.GetRec(core::kNavTop); !t.eof(); t.GetRec(core::kNavNext)) {
        ++seen;
        EXPECT_EQ(t.recno(), static_cast<int32_t>(seen));
        // Return values are ignored; the check is that reading every field of every record throws
        // nothing.
        for (int f = 1; f <= t.field_count(); ++f) t.StringGet(f);
      }
      EXPECT_EQ(seen, c.records);
    } catch (const std::exception& e) {
      // Catching here reports the failure under the file's trace and lets the remaining files run.
      ADD_FAILURE() << e.what();
    }
  }
}

// Only '*' marks a deleted record: dBase, GDAL and pgdbf read a record
// with any other byte there as live (mazovia.dbf has 0 bytes there).
TEST(DbfFileTest, OnlyTheStarMarksADeletedRecord) {
  struct Case {
    char mark;
    bool deleted;
  } cases[] = {{' ', false}, {'*', true}, {'\0', false}, {'x', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mark));
    TempDir dir;
    const std::string path = MakeTable(dir, 1);
    // Records start right after the header, so offset kHl is record 1's deletion byte.
    Patch(path, kHl, std::string(1, c.mark));
    DbfFile t(path, false, true);
    t.GetRec(1);
    EXPECT_EQ(t.IsDeleted(), c.deleted);
  }
  // The same rule on a real file whose records hold 0 bytes in that place.
  DbfFields mazovia(DataFile("infused-dbf/mazovia.dbf"), false, true);
  ASSERT_EQ(mazovia.record_count(), 2u);
  for (int32_t r = 1; r <= 2; ++r) {
    mazovia.GetRec(r);
    EXPECT_FALSE(mazovia.IsDeleted()) << "record " << r;
  }
}

TEST(DbfFileTest, KindsTheEngineDoesNotOpenGiveAClearError) {
  struct Case {
    const char* file;
    const char* kind;
  } cases[] = {
      {"infused-dbf/dbase_02.dbf", "dBase II"},
      {"infused-dbf/dbase_8c.dbf", "dBase 7"},
      {"ndbfreaderex/BDE_TEST_7_64.dbf", "dBase 7"},
      {"ndbfreaderex/Seged7.dbf", "dBase 7"},  // dBase 7 with byte 0x04
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = DataFile(c.file);
    // Each message names the path and the kind the engine refuses to open.
    ExpectError([&] { DbfFile t(path, false, true); },
                Format(core::msg::kTableKindUnsupported, path.c_str(), c.kind));
  }
  // An MDX file starts with 0x02 too; it is not called a dBase II table.
  const std::string mdx = DataFile("jdbfdriver/TEST.MDX");
  // The index file's first byte alone would make it look like a dBase II table; its message names
  // it as an index, not a table.
  ExpectError([&] { DbfFile t(mdx, false, true); },
              Format(core::msg::kIndexNotTable, mdx.c_str()));
}

TEST(DbfFileTest, DamagedHeadersAreRefused) {
  // Most damage gives this message; the short-file and header-length cases below fail earlier with
  // kErrorOnRead.
  const std::string invalid = core::msg::kHeaderInvalid;
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string message;  // empty: the table opens
  } cases[] = {
      {"shorter than a header", [](std::string& f) { f.resize(20); },
       core::msg::kErrorOnRead},
      {"version 0x8C", [](std::string& f) { f[0] = '\x8C'; }, invalid},
      {"version 0x33", [](std::string& f) { f[0] = '\x33'; }, invalid},
      {"encrypted", [](std::string& f) { f[15] = 1; },
       core::msg::kTableEncrypted},
      {"header length below one header",
       [](std::string& f) { core::EncodeLE16(&f[8], 20); }, invalid},
      {"header length not whole descriptors",
       [](std::string& f) { core::EncodeLE16(&f[8], kHl + 5); }, invalid},
      {"header length beyond the file",
       [](std::string& f) { core::EncodeLE16(&f[8], 0xFFFF); },
       core::msg::kErrorOnRead},
      {"record length one more",
       [](std::string& f) { core::EncodeLE16(&f[10], kRl + 1); }, invalid},
      {"record length 0", [](std::string& f) { core::EncodeLE16(&f[10], 0); },
       invalid},
      {"field wider than the record", [](std::string& f) { f[64 + 16] = 6; },
       invalid},
      {"count beyond the file",
       [](std::string& f) { core::EncodeLE32(&f[4], 4); }, invalid},
      {"huge count",
       [](std::string& f) { core::EncodeLE32(&f[4], 0xFFFFFFFF); }, invalid},
      {"last record cut short", [](std::string& f) { f.resize(f.size() - 3); },
       invalid},
      {"version 0x04", [](std::string& f) { f[0] = '\x04'; }, ""},
      {"missing end-of-file byte",
       [](std::string& f) { f.resize(f.size() - 1); }, ""},
      {"Clipper's extra header byte",
       [](std::string& f) {
         // One more header byte, records moved up by one.
         f.insert(kHl, 1, '\0');
         // The header length becomes kHl + 1, one byte more than whole descriptors. It is
         // accepted, while kHl + 5 above is refused.
         core::EncodeLE16(&f[8], kHl + 1);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Every case starts from a fresh three-record table. Damage is applied to the whole file image
    // before it is written back.
    const std::string path = MakeTable(dir, 3);
    std::string bytes = ReadFile(path);
    c.damage(bytes);
    WriteFile(path, bytes);
    // A case with no message must open and still find record 3 at its place, which checks that the
    // records were located correctly after the change.
    if (c.message.empty()) {
      DbfFile t(path, true, false);
      t.GetRec(3);
      EXPECT_EQ(NameOf(t), "R3");
    } else {
      // Messages are templates, each filled in with the file's path.
      ExpectError([&] { DbfFile t(path, true, false); },
                  Format(c.message.c_str(), path.c_str()));
    }
  }
}

TEST(DbfFileTest, MissingFileAndDefaultExtension) {
  TempDir dir;
  // A name given without an extension gets ".DBF" added, and the error shows that full name.
  ExpectError([&] { DbfFile t(dir.File("none"), false, true); },
              Format(core::msg::kFileNotFound, dir.File("none.DBF").c_str()));
  // The file is named with the same ".DBF" spelling that the default extension produces, so
  // opening "plain" finds it even on a case-sensitive file system.
  MakeTable(dir, 1, "plain.DBF");
  DbfFile t(dir.File("plain"), false, true);
  // The alias is the base name in capitals.
  EXPECT_EQ(t.alias(), "PLAIN");
  EXPECT_EQ(t.record_count(), 1u);
}

TEST(DbfFileTest, GetRecNavigation) {
  struct Case {
    std::vector<int32_t> codes;
    int32_t recno;
    bool bof, eof;
    std::string error;  // the message of the last code
  } cases[] = {
      {{-3}, 1, false, false, ""},
      {{-4}, 3, false, false, ""},
      {{-3, -1, -1}, 3, false, false, ""},
      {{-3, -1, -1, -1}, 3, false, true, ""},
      {{-4, -2, -2}, 1, false, false, ""},
      {{-3, -2}, 1, true, false, ""},
      {{2, -5}, 2, false, false, ""},
      {{-5}, 0, true, false, ""},  // nothing read yet: nothing to re-read
      {{-2}, 0, true, false, ""},
      {{2, 0}, 2, false, false, ""},
      {{2, 4}, 2, false, true, ""},
      {{2, 5}, 2, false, false, "Record number 5 is not in table $"},
      {{-6}, 0, false, false, "Record number -6 is not in table $"},
  };
  TempDir dir;
  const std::string path = MakeTable(dir, 3);
  // The same expectations hold for shared and unshared opens of the one file.
  for (bool shared : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "shared " << shared << " case " << (&c - cases));
      DbfFile t(path, false, shared);
      std::string error;
      for (int32_t code : c.codes) {
        try {
          t.GetRec(code);
        } catch (const DbfError& e) {
          error = e.what();
        }
      }
      std::string expect = c.error;
      // "$" in a case's message stands for the table's path.
      if (!expect.empty()) expect.replace(expect.find('$'), 1, path);
      EXPECT_EQ(error, expect);
      EXPECT_EQ(t.recno(), c.recno);
      // After a refused number, only the error and recno are pinned, not the bof and eof flags.
      if (c.error.empty()) {
        EXPECT_EQ(t.bof(), c.bof);
        EXPECT_EQ(t.eof(), c.eof);
      }
      // The buffer still holds the record recno names, whose first field MakeTable fills with "R"
      // and the number.
      if (c.recno > 0) EXPECT_EQ(NameOf(t), "R" + std::to_string(c.recno));
    }
  }
  TempDir empty_dir;
  DbfFile empty(MakeTable(empty_dir, 0), false, true);
  // On an empty table, the top read sets both bof and eof.
  empty.GetRec(core::kNavTop);
  EXPECT_TRUE(empty.bof());
  EXPECT_TRUE(empty.eof());
}

// The table file after n appends: header count, size, end-of-file byte.
void ExpectWellFormed(const std::string& path, uint32_t n) {
  const std::string f = ReadFile(path);
  // Header, n records and one end-of-file byte; for n = 2 that is 97 + 32 + 1 = 130.
  ASSERT_EQ(f.size(), kHl + n * kRl + 1);
  // Bytes 4 to 7 of the header hold the record count, little-endian.
  EXPECT_EQ(core::DecodeLE32(f.data() + 4), n);
  EXPECT_EQ(f.back(), '\x1A');
}

TEST(DbfFileTest, AppendsReachTheFile) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "unshared");
    TempDir dir;
    const std::string path = MakeTable(dir, 0);
    {
      DbfFields t(path, true, shared);
      for (int i = 1; i <= 2; ++i) {
        t.BlankRecord();
        t.StringPut(1, "A" + std::to_string(i));
        // AppendRec returns the new record's number and makes it the current record.
        EXPECT_EQ(t.AppendRec(), i);
        EXPECT_EQ(t.recno(), i);
      }
      // A shared table's appends are on disk at once, header and all; an
      // unshared table's once it is flushed.
      if (!shared) t.FlushFile();
      ExpectWellFormed(path, 2);
      t.GetRec(1);
      EXPECT_EQ(NameOf(t), "A1");
    }
    // The close leaves the same layout; it adds no second end-of-file byte and changes no count.
    ExpectWellFormed(path, 2);
  }
}

TEST(DbfFileTest, AppendToAReadOnlyTableFailsAtOnce) {
  TempDir dir;
  const std::string path = MakeTable(dir, 1);
  DbfFile t(path, false, false);
  // The table is opened without writing, so the append throws before any count changes.
  EXPECT_THROW(t.AppendRec(), DbfError);
  EXPECT_EQ(t.record_count(), 1u);
}

TEST(DbfFileTest, BulkUnsharedAppendsReadBackAndCloseWritesTheHeader) {
  TempDir dir;
  const std::string path = dir.File("bulk.dbf");
  test_support::MakeTable(path, {{"NUM", 'N', 8, 0}, {"PAD", 'C', 300, 0}});
  // 20000 records of 309 bytes, about 6 MB, so appends are written out in several chunks rather
  // than one.
  const int kCount = 20000;  // several append chunks
  {
    DbfFields t(path, true, false);
    for (int i = 1; i <= kCount; ++i) {
      t.BlankRecord();
      t.NumberPut(1, i);
      t.AppendRec();
      if (i == 7) {
        // Record 3 must come back correctly while later records still wait to be written.
        t.GetRec(3);  // reading while appends are pending
        EXPECT_EQ(t.NumberGet(1), 3);
      }
    }
    t.GetRec(kCount);
    EXPECT_EQ(t.NumberGet(1), kCount);
  }
  const std::string f = ReadFile(path);
  const uint32_t hl = 32 * 2 + 33, rl = 1 + 8 + 300;
  // 97 + 20000 * 309 + 1 = 6180098 bytes, written only by the close at the end of the block above.
  ASSERT_EQ(f.size(), hl + uint64_t{kCount} * rl + 1);
  EXPECT_EQ(core::DecodeLE32(f.data() + 4), static_cast<uint32_t>(kCount));
  EXPECT_EQ(f.back(), '\x1A');
  // Reopened shared and read-only; the scan checks that every number came back in order.
  DbfFields t(path, false, true);
  int expect = 1;
  for (t.GetRec(core::kNavTop); !t.eof(); t.GetRec(core::kNavNext)) {
    ASSERT_EQ(t.NumberGet(1), expect);
    ++expect;
  }
  EXPECT_EQ(expect, kCount + 1);
}

TEST(DbfFileTest, WritesDuringAScanAreSeenAndKeptAfterTheClose) {
  TempDir dir;
  const std::string path = MakeTable(dir, 50);
  {
    DbfFields t(path, true, false);
    for (t.GetRec(core::kNavTop); !t.eof(); t.GetRec(core::kNavNext)) {
      // Each record is rewritten while the forward scan is still reading ahead over the following
      // records.
      t.StringPut(1, "W" + std::to_string(t.recno()));
      t.PutRec(t.recno());
    }
    // The backward scan must show the new text, not copies read before the writes.
    for (t.GetRec(core::kNavBottom); !t.bof(); t.GetRec(core::kNavPrevious))
      ASSERT_EQ(NameOf(t), "W" + std::to_string(t.recno()));
  }
  DbfFields t(path, false, true);
  t.GetRec(50);
  EXPECT_EQ(NameOf(t), "W50");
}

// Records, at each write, the old image (saved record) and the new one.
class WriteWatcher : public DbfFields {
 public:
  using DbfFields::DbfFields;
  void StatusUpdate(int event, int32_t value) override {
    // At each write, logs the first two name bytes of the old image and of the new record, such as
    // "R2>X2".
    if (event == kEventAfterWrite)
      seen.push_back(std::string(saved_record() + 1, 2) + ">" +
                     std::string(record() + 1, 2));
    DbfFields::StatusUpdate(event, value);
  }
  std::vector<std::string> seen;
};

TEST(DbfFileTest, WritesSeeTheOldImageOfTheRecord) {
  TempDir dir;
  const std::string path = MakeTable(dir, 3);
  for (bool shared : {false, true}) {
    WriteWatcher t(path, true, shared);
    t.seen.clear();
    t.GetRec(core::kNavTop);
    // The forward read from the top leaves record 2 read ahead, so this step serves it from there.
    t.GetRec(core::kNavNext);  // from the read-ahead window
    t.StringPut(1, "X2");
    t.PutRec(2);
    t.GetRec(3);  // by number
    t.StringPut(1, "X3");
    t.PutRec(3);
    t.StringPut(1, "Y1");
    t.PutRec(1);  // not the record last read: its old image is read
    EXPECT_EQ(t.seen, (std::vector<std::string>{"R2>X2", "R3>X3", "R1>Y1"}));
    // After the write, the saved record holds the image just written.
    EXPECT_EQ(std::string(t.saved_record() + 1, 2), "Y1");
    // These writes put back R1 to R3, so that the shared pass starts from the same file as the
    // unshared one.
    t.StringPut(1, "R1");
    t.PutRec(1);
    t.GetRec(2);
    t.StringPut(1, "R2");
    t.PutRec(2);
    t.GetRec(3);
    t.StringPut(1, "R3");
    t.PutRec(3);
  }
}

TEST(DbfFileTest, SharedTableSeesOtherWritersByRecordNumber) {
  TempDir dir;
  const std::string path = MakeTable(dir, 3);
  DbfFields a(path, true, true);
  DbfFields b(path, true, true);
  // a's view now holds record 2 from before b's write.
  a.GetRec(core::kNavTop);  // reads ahead
  b.GetRec(2);
  b.StringPut(1, "CHANGED");
  b.PutRec(2);
  // Reading by number goes back to the file, so a sees b's change.
  a.GetRec(2);
  EXPECT_EQ(NameOf(a), "CHANGED");
  b.BlankRecord();
  b.StringPut(1, "NEW");
  // b is shared, so its appended record and the header count are on disk at once.
  EXPECT_EQ(b.AppendRec(), 4);
  a.GetRec(core::kNavBottom);
  // a only knew of 3 records; the step past them rereads the header and finds record 4.
  a.GetRec(core::kNavNext);  // past the known end: the header is read again
  EXPECT_FALSE(a.eof());
  EXPECT_EQ(a.recno(), 4);
  EXPECT_EQ(NameOf(a), "NEW");
}

TEST(DbfFileTest, TableLockDefersTheHeaderAndKeepsAppendsApart) {
  TempDir dir;
  const std::string path = MakeTable(dir, 3);
  DbfFields a(path, true, true);
  DbfFields b(path, true, true);
  // Bounds how long b's lock attempts wait before they fail.
  b.set_lock_timeout_ms(100);
  ASSERT_TRUE(a.FileLockTable());
  for (int i = 4; i <= 6; ++i) {
    a.BlankRecord();
    a.StringPut(1, "L" + std::to_string(i));
    EXPECT_EQ(a.AppendRec(), i);
  }
  // On disk the count stays 3 while the table lock is held.
  EXPECT_EQ(core::DecodeLE32(ReadFile(path).data() + 4), 3u);  // deferred
  // The header byte lies in the table lock: nobody else can append.
  b.BlankRecord();
  ExpectError([&] { b.AppendRec(); },
              Format(core::msg::kCanNotLock, path.c_str()));
  EXPECT_FALSE(b.FileLockTable());
  // Releasing the table lock writes the deferred header, so the file then counts 6 records.
  a.FileUnlock();
  EXPECT_FALSE(a.table_locked());
  ExpectWellFormed(path, 6);
  // b now gets the next number after a's three appends.
  EXPECT_EQ(b.AppendRec(), 7);
  for (int i = 4; i <= 6; ++i) {
    b.GetRec(i);
    EXPECT_EQ(NameOf(b), "L" + std::to_string(i));
  }
}

TEST(DbfFileTest, CloseWritesTheHeaderATableLockStillDefers) {
  TempDir dir;
  const std::string path = MakeTable(dir, 1);
  {
    DbfFields t(path, true, true);
    ASSERT_TRUE(t.FileLockTable());
    t.BlankRecord();
    t.AppendRec();
  }
  // The count of 2 is written by the close, even though the table lock that deferred it was never
  // released.
  ExpectWellFormed(path, 2);
}

// Logs the record events.
class EventLog : public DbfFields {
 public:
  using DbfFields::DbfFields;
  void StatusUpdate(int event, int32_t value) override {
    // Each event is logged as "event:value".
    log += std::to_string(event) + ":" + std::to_string(value) + " ";
    DbfFields::StatusUpdate(event, value);
  }
  std::string log;
};

TEST(DbfFileTest, RecordEvents) {
  struct Case {
    bool shared;
    std::function<void(EventLog&)> op;
    std::string events;
  } cases[] = {
      {false, [](EventLog& t) { t.GetRec(core::kNavTop); }, "4:-3 6:1 "},
      {false,
       [](EventLog& t) {
         // On a 2-record table, bottom reads record 2. The next step past the end adds no events,
         // so only one pair is logged.
         t.GetRec(core::kNavBottom), t.GetRec(core::kNavNext);
       },
       "4:-4 6:2 "},
      {false, [](EventLog& t) { t.BlankRecord(); }, "0:0 "},
      {false, [](EventLog& t) { t.GetRec(1), t.PutRec(1); },
       "4:1 6:1 5:1 7:1 "},
      {false,
       [](EventLog& t) {
         t.set_auto_flush(true);
         t.GetRec(1), t.PutRec(1);
       },
       "4:1 6:1 5:1 7:1 8:1 "},
      // Unshared appends are flushed by the close, shared ones at once.
      {false, [](EventLog& t) { t.AppendRec(); }, "5:0 7:0 "},
      {true, [](EventLog& t) { t.AppendRec(); }, "5:0 7:0 8:3 "},
      {false, [](EventLog& t) { t.FlushFile(); }, "8:0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    TempDir dir;
    // The log is cleared after opening, so only the operation's own events are compared.
    EventLog t(MakeTable(dir, 2), true, c.shared);
    t.log.clear();
    c.op(t);
    EXPECT_EQ(t.log, c.events);
  }
}

class IndexedTable : public DbfFile {
 public:
  using DbfFile::DbfFile;
  // Reports an index as open, which moves the record lock offset under kDefault.
  bool IndexOpenForLock() const override { return true; }
};

TEST(DbfFileTest, RecordLockOffsetsByProtocol) {
  TempDir dir;
  const std::string path = MakeTable(dir, 8);
  struct Case {
    LockProtocol protocol;
    bool index;
    uint64_t offset;
  } cases[] = {
      {LockProtocol::kDefault, false, 0x40000000 + kHl + 6 * kRl},
      {LockProtocol::kFoxLock, false, 0x40000000 + kHl + 6 * kRl},
      {LockProtocol::kDefault, true, 0x7FFFFFFE - 7},
      {LockProtocol::kDB4Lock, false, 0xEFFFFFFF - 8},
      {LockProtocol::kClipLock, false, 1000000000 + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.protocol));
    std::unique_ptr<DbfFile> t =
        c.index ? std::make_unique<IndexedTable>(path, true, true)
                : std::make_unique<DbfFile>(path, true, true);
    t->SetLockProtocol(c.protocol);
    t->GetRec(7);
    ASSERT_TRUE(t->RecLock());
    EXPECT_EQ(t->lock_offset(), c.offset);
    EXPECT_EQ(t->lock_length(), 1u);
    // Another table object is refused the same record, not the next one.
    DbfFile other(path, true, true);
    other.SetLockProtocol(c.protocol);
    other.GetRec(7);
    // In the index case, other locks at a different offset than t, so there is no clash to check.
    if (!c.index) EXPECT_FALSE(other.RecLock());
    other.GetRec(8);
    // Each lock covers one byte, so record 8 does not clash with record 7.
    EXPECT_TRUE(other.RecLock());
    other.FileUnlock();
    t->FileUnlock();
    EXPECT_EQ(t->lock_count(), 0);
  }
  DbfFile t(path, true, true);
  // Under a protocol value of 4, the lock base stays at 0x40000000, and RecLock then returns
  // false.
  t.SetLockProtocol(static_cast<LockProtocol>(4));
  EXPECT_EQ(t.lock_base(), 0x40000000u);  // the numbers in force are kept
  t.GetRec(1);
  EXPECT_FALSE(t.RecLock());
}

TEST(DbfFileTest, RecordAndTableLocksNest) {
  TempDir dir;
  const std::string path = MakeTable(dir, 6);
  DbfFile t(path, true, true);
  t.GetRec(5);
  ASSERT_TRUE(t.RecLock());
  // Locking the same record again nests and is counted.
  ASSERT_TRUE(t.RecLock());
  t.GetRec(6);
  // A lock on a second record while one is held throws instead of returning false.
  ExpectError([&] { t.RecLock(); },
              Format(core::msg::kAnotherLockActive, path.c_str()));
  t.FileUnlock();
  t.FileUnlock();
  // Two unlocks were needed, one for each RecLock.
  EXPECT_EQ(t.lock_count(), 0);
  ASSERT_TRUE(t.FileLockTable());
  // A record lock inside the table lock succeeds. The next unlock releases it first and leaves the
  // table locked.
  EXPECT_TRUE(t.RecLock());  // inside the table lock
  t.FileUnlock();
  EXPECT_TRUE(t.table_locked());
  t.FileUnlock();
  EXPECT_FALSE(t.table_locked());
}

TEST(DbfFileTest, RenameTakesTheMemoFileAlong) {
  TempDir dir;
  test_support::MakeTable(dir.File("old.dbf"), {{"TEXT", 'M', 10, 0}},
                          TableKind::kFoxPro2);
  DbfFields t(dir.File("old.dbf"), true, false);
  t.BlankRecord();
  t.StringPut(1, "kept");
  t.AppendRec();
  t.RenameFile(dir.File("new.dbf"));
  EXPECT_TRUE(std::filesystem::exists(dir.File("new.fpt")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("old.fpt")));
  t.GetRec(1);
  // The memo text is still readable after the rename, from the moved .fpt file.
  EXPECT_EQ(t.StringGet(1), "kept");
}

// Runs a python3 script; returns its output, or nothing when python3 or the
// module is missing.
bool RunPython(const std::string& script, std::string* out) {
  // The script goes inside single quotes, so it must contain none; the scripts below quote with
  // double quotes. Error output is thrown away.
  std::string cmd = "/usr/bin/python3 -c '" + script + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  // pclose gives the exit status, so a missing python3 or a failed import gives false.
  return pclose(p) == 0;
}

TEST(DbfFileTest, TablesReadBackInDbfreadAndTheirsHere) {
  TempDir dir;
  const std::string ours = dir.File("ours.dbf");
  test_support::MakeTable(ours, {{"NAME", 'C', 12, 0},
                                 {"SUM", 'N', 8, 2},
                                 {"DAY", 'D', 8, 0},
                                 {"OK", 'L', 1, 0},
                                 {"NOTE", 'M', 10, 0}});
  {
    DbfFields t(ours, true, false);
    t.BlankRecord();
    t.StringPut(1, "first");
    t.StringPut(2, "12.5");
    t.StringPut(3, "20120229");
    t.StringPut(4, "T");
    t.StringPut(5, "a memo");
    t.AppendRec();
    t.BlankRecord();
    t.StringPut(1, "second");
    t.AppendRec();
  }
  std::string out;
  // Skips the test instead of failing it when dbfread cannot be run.
  if (!RunPython("import dbfread\n"
                 "for r in dbfread.DBF(\"" +
                     ours +
                     "\"):\n"
                     "  print(list(r.values()))",
                 &out))
    GTEST_SKIP() << "python3-dbfread not available";
  EXPECT_EQ(out,
            "['first', 12.5, datetime.date(2012, 2, 29), True, 'a memo']\n"
            "['second', 0.0, None, None, None]\n");

  // dBase III, FoxPro 2 (its header carries Visual FoxPro's 263-byte area)
  // and Visual FoxPro (memo flag left clear) tables of python3-dbf.
  for (const char* type : {"db3", "fp", "vfp"}) {
    SCOPED_TRACE(type);
    const std::string theirs = dir.File(std::string(type) + ".dbf");
    if (!RunPython(
            "import dbf\n"
            "t = dbf.Table(\"" +
                theirs +
                "\", \"NAME C(10); "
                "QTY N(6,1); DAY D; NOTE M\", dbf_type=\"" +
                type +
                "\")\n"
                "t.open(dbf.READ_WRITE)\n"
                "t.append((\"x\", 2.5, dbf.Date(2020, 1, 31), \"memo\"))\n"
                "t.append((\"y\", -3, None, \"\"))\n"
                "t.close()",
            &out))
      GTEST_SKIP() << "python3-dbf not available";
    // Each python3-dbf table is read here and checked for both records.
    DbfFields t(theirs, false, true);
    ASSERT_EQ(t.record_count(), 2u);
    t.GetRec(1);
    EXPECT_EQ(t.StringGet(1), "x");
    EXPECT_EQ(t.NumberGet(2), 2.5);
    // A date stored as 20200131 is returned as day.month.year text.
    EXPECT_EQ(t.StringGet(3), "31.01.2020");
    EXPECT_EQ(t.StringGet(4), "memo");
    t.GetRec(2);
    EXPECT_EQ(t.NumberGet(2), -3);
    // A blank date and an empty memo both give empty text.
    EXPECT_EQ(t.StringGet(3), "");
    EXPECT_EQ(t.StringGet(4), "");
  }
}

}  // namespace
}  // namespace vpdir::dbf
