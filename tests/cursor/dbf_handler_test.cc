// DbfHandler: visibility, navigation in natural and tag order, seeks,
// ranges, filters as bit sets, locate, copy, pack and zap.
#include "cursor/dbf_handler.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "gtest/gtest.h"
#include "platform/sys.h"
#include "support/fault_injection.h"
#include "support/file_bytes.h"
#include "support/make_table.h"
#include "support/recording_progress.h"
#include "support/temp_dir.h"

namespace vpdir::cursor {
namespace {

namespace fs = std::filesystem;

using test_support::ReadFile;
using test_support::TempDir;

// The names of the files in dir.
std::set<std::string> Names(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path()))
    names.insert(e.path().filename().string());
  return names;
}

struct Row {
  std::string code;
  int num;
  std::string note;  // memo text
};

// Creates T.DBF (CODE C 6, NUM N 5, NOTE M) holding rows; deleted: record
// numbers to mark deleted.
std::string MakeTable(const TempDir& dir, const std::vector<Row>& rows,
                      const std::set<int>& deleted = {}) {
  const std::string name = dir.File("T.DBF");
  test_support::MakeTable(
      name, {{"CODE", 'C', 6, 0}, {"NUM", 'N', 5, 0}, {"NOTE", 'M', 10, 0}});
  DbfHandler t(name, true, false);
  for (const Row& r : rows) {
    t.BlankRecord();
    t.StringPutN("CODE", r.code);
    t.NumberPutN("NUM", r.num);
    if (!r.note.empty()) t.StringPutN("NOTE", r.note);
    t.AppendRec();
  }
  for (int d : deleted) {
    t.GetRec(d);
    t.Delete();
  }
  t.Close();
  return name;
}

std::vector<Row> NumberedRows(int n) {
  std::vector<Row> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({"R" + std::to_string(i), i, ""});
  return rows;
}

std::string Code(DbfHandler& t) {
  std::string s = t.StringGetN("CODE");
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Every visible record from the first, by code -1.
std::vector<std::string> Walk(DbfHandler& t) {
  std::vector<std::string> out;
  t.GetRec(core::kNavTop);
  while (!t.eof() && !t.bof()) {
    out.push_back(Code(t));
    t.GetRec(core::kNavNext);
  }
  return out;
}

// --- Visibility and natural order. ---

struct NavStep {
  char op;  // 'g' GetRec(arg), 's' Skip(arg)
  int arg;
};

struct NavCase {
  const char* name;
  std::set<int> deleted;
  bool use_deleted;
  std::vector<NavStep> steps;
  int recno;
  bool bof;
  bool eof;
};

TEST(DbfHandlerTest, NaturalOrderVisibilityAndSkip) {
  const NavCase cases[] = {
      {"first skips deleted", {1, 2}, false, {{'g', -3}}, 3, false, false},
      {"by number reads deleted", {1, 2}, false, {{'g', 1}}, 1, false, false},
      {"deleted shown", {1, 2}, true, {{'g', -3}}, 1, false, false},
      {"last skips deleted", {10}, false, {{'g', -4}}, 9, false, false},
      {"next skips deleted",
       {5, 6},
       false,
       {{'g', 4}, {'g', -1}},
       7,
       false,
       false},
      {"previous skips deleted",
       {5, 6},
       false,
       {{'g', 7}, {'g', -2}},
       4,
       false,
       false},
      {"next past the end", {}, true, {{'g', 10}, {'g', -1}}, 10, false, true},
      {"all deleted",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       false,
       {{'g', -3}},
       0,
       false,
       true},
      {"skip clamps forward", {}, true, {{'g', 8}, {'s', 5}}, 10, false, true},
      {"skip clamps backward", {}, true, {{'g', 3}, {'s', -5}}, 1, true, false},
      {"skip hides deleted",
       {9},
       false,
       {{'g', 8}, {'s', 1}},
       10,
       false,
       false},
      {"skip zero re-reads", {}, true, {{'g', 4}, {'s', 0}}, 4, false, false},
  };
  for (const NavCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DbfHandler t(MakeTable(dir, NumberedRows(10), c.deleted), true, false);
    t.set_use_deleted(c.use_deleted);
    for (const NavStep& s : c.steps) {
      if (s.op == 'g')
        t.GetRec(s.arg);
      else
        t.Skip(s.arg);
    }
    EXPECT_EQ(t.bof(), c.bof);
    EXPECT_EQ(t.eof(), c.eof);
    if (c.recno > 0) {
      EXPECT_EQ(t.recno(), c.recno);
      EXPECT_EQ(Code(t), "R" + std::to_string(c.recno));
    }
  }
}

TEST(DbfHandlerTest, ExactRecordCountWalksVisibleRecords) {
  TempDir dir;
  DbfHandler t(MakeTable(dir, NumberedRows(10), {2, 3}), true, false);
  t.set_use_deleted(false);
  t.GetRec(5);
  EXPECT_EQ(t.RecordCount(false), 10);
  EXPECT_EQ(t.RecordCount(true), 8);
  EXPECT_EQ(t.recno(), 5);
}

// --- Tag order, seeks and ranges. ---

const std::vector<Row> kKeyed = {
    {"CA", 1, ""},  {"ABD", 2, ""}, {"BX", 3, ""},
    {"ABC", 4, ""}, {"ABD", 5, ""}, {"AA", 6, ""},
};

class TagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = MakeTable(dir_, kKeyed, {6});
    DbfHandler t(table_, true, false);
    t.IndexOn("T.MDX", "CODE", kSortAscending, kDuplicateKeys, "", "CODE");
  }
  std::unique_ptr<DbfHandler> Open(bool shared = false) {
    auto t = std::make_unique<DbfHandler>(table_, true, shared);
    t->IndexOpen("T.MDX", "CODE");
    return t;
  }
  TempDir dir_;
  std::string table_;
};

TEST_F(TagTest, WalksInKeyOrderHidingDeletedRecords) {
  auto t = Open();
  EXPECT_EQ(Walk(*t),
            (std::vector<std::string>{"AA", "ABC", "ABD", "ABD", "BX", "CA"}));
  t->set_use_deleted(false);
  EXPECT_EQ(Walk(*t),
            (std::vector<std::string>{"ABC", "ABD", "ABD", "BX", "CA"}));
  // Equal keys in record order, backwards as well.
  t->GetRec(core::kNavBottom);
  std::vector<int> back;
  while (!t->bof()) {
    back.push_back(t->recno());
    t->GetRec(core::kNavPrevious);
  }
  EXPECT_EQ(back, (std::vector<int>{1, 3, 5, 2, 4}));
  // Skip in tag order stops at the end with EOF.
  t->set_use_deleted(true);
  t->GetRec(core::kNavTop);
  t->Skip(4);
  EXPECT_EQ(Code(*t), "BX");
  t->Skip(10);
  EXPECT_TRUE(t->eof());
  EXPECT_EQ(Code(*t), "CA");
}

struct FindCase {
  const char* key;
  bool exact;
  bool soft;
  bool found;
  const char* code;  // the record standing after the seek
  bool eof;
};

TEST_F(TagTest, FindExactPrefixAndSoft) {
  const FindCase cases[] = {
      {"ABC", true, false, true, "ABC", false},
      {"ABC  ", true, false, true, "ABC", false},
      {"AB", false, false, true, "ABC", false},
      {"AB", true, false, false, "CA", true},
      {"AB", true, true, false, "ABC", false},
      {"BB", true, true, false, "BX", false},
      {"BB", false, false, false, "CA", true},
      {"ZZ", false, true, false, "CA", true},
      {"ABD", true, false, true, "ABD", false},
  };
  auto t = Open();
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.key);
    t->set_exact_match(c.exact);
    t->set_soft_seek(c.soft);
    // Where the seek lands without reading the record, as Find says.
    int32_t at = -1;
    const bool found_at = t->FindPosition(c.key, &at);
    EXPECT_EQ(t->Find(c.key), c.found);
    EXPECT_EQ(Code(*t), c.code);
    EXPECT_EQ(t->eof(), c.eof);
    EXPECT_EQ(found_at, c.found);
    EXPECT_EQ(at, c.eof ? 0 : t->recno());
  }
  // The first of equal keys; a deleted one is passed over.
  t->set_exact_match(true);
  t->set_soft_seek(false);
  ASSERT_TRUE(t->Find("ABD"));
  EXPECT_EQ(t->recno(), 2);
  t->set_use_deleted(false);
  ASSERT_TRUE(t->Find("AA") == false);
  int32_t at = -1;
  EXPECT_FALSE(t->FindPosition("AA", &at));
  EXPECT_EQ(at, 0);
  // FindInTag does not move the table.
  t->GetRec(3);
  EXPECT_EQ(t->FindInTag("code", "ABC"), 4);
  EXPECT_EQ(t->FindInTag("CODE", "AB"), 0);
  EXPECT_EQ(t->FindInTag("NOPE", "AB"), -1);
  EXPECT_EQ(t->recno(), 3);
}

TEST_F(TagTest, RangesWithPrefixBounds) {
  auto t = Open();
  ASSERT_TRUE(t->SetKeyRange("AB", "AB", true, true, true));
  EXPECT_EQ(Code(*t), "ABC");
  EXPECT_EQ(Walk(*t), (std::vector<std::string>{"ABC", "ABD", "ABD"}));
  ASSERT_TRUE(t->SetKeyRange("ABD", "BX", false, true, true));
  EXPECT_EQ(Walk(*t), (std::vector<std::string>{"ABD", "ABD", "BX"}));
  ASSERT_TRUE(t->SetKeyRange("Q", "R", true, true, true));
  EXPECT_TRUE(t->eof());
  t->ClearRange();
  EXPECT_EQ(Walk(*t).size(), 6u);
  t->SetOrder("", false);
  EXPECT_FALSE(t->SetKeyRange("A", "B", true, true, true));
}

TEST_F(TagTest, WritesKeepTheTagAndTheOrderFlags) {
  auto t = Open();
  // Every record rewritten while walking in tag order: a write does not
  // end the walk early, whatever the record's place in the file.
  int visited = 0;
  t->GetRec(core::kNavTop);
  while (!t->eof()) {
    ++visited;
    t->PutRec(t->recno());
    t->GetRec(core::kNavNext);
  }
  EXPECT_EQ(visited, 6);
  // A changed key moves the record; an appended one is found.
  t->GetRec(1);
  t->StringPutN("CODE", "AAB");
  t->PutRec(1);
  t->BlankRecord();
  t->StringPutN("CODE", "BA");
  t->AppendRec();
  EXPECT_EQ(Walk(*t), (std::vector<std::string>{"AA", "AAB", "ABC", "ABD",
                                                "ABD", "BA", "BX"}));
  t->set_exact_match(true);
  EXPECT_FALSE(t->Find("CA"));
}

// Two programs share the table: a walk in tag order sees, at its next
// step, what the other wrote into the leaf it stands in (an entry added
// after the current one, an entry moved away by a changed key).
TEST_F(TagTest, AWalkSeesTheOtherOpenersChangesToItsLeaf) {
  auto walker = Open(true);
  auto writer = Open(true);
  walker->GetRec(core::kNavTop);
  walker->GetRec(core::kNavNext);
  ASSERT_EQ(Code(*walker), "ABC");
  writer->BlankRecord();
  writer->StringPutN("CODE", "ABCA");
  writer->AppendRec();
  walker->GetRec(core::kNavNext);
  EXPECT_EQ(Code(*walker), "ABCA");
  // The next two entries are the ABD records 2 and 5; record 2 moves to
  // the end.
  writer->GetRec(2);
  writer->StringPutN("CODE", "ZZ");
  writer->PutRec(2);
  walker->GetRec(core::kNavNext);
  EXPECT_EQ(walker->recno(), 5);
  std::vector<std::string> rest;
  for (walker->GetRec(core::kNavNext); !walker->eof();
       walker->GetRec(core::kNavNext))
    rest.push_back(Code(*walker));
  EXPECT_EQ(rest, (std::vector<std::string>{"BX", "CA", "ZZ"}));
}

// A write that changes the key of the record the table stands on leaves it
// on that record, placed in the order by its new key: re-reading it, and
// stepping from it either way, go by the new key.
TEST_F(TagTest, KeyChangingWriteStaysOnTheRecord) {
  struct Case {
    int recno;
    const char* code;  // the new key
    const char* next;  // nullptr: EOF
    const char* previous;
    int previous_recno;
  };
  const Case cases[] = {
      {3, "AAA", "ABC", "AA", 6},   // BX moves back
      {3, "ZZ", nullptr, "CA", 1},  // to the end
      {6, "CB", nullptr, "CA", 1},  // the first to the end
      {5, "ABC", "ABD", "ABC", 4},  // after its new equal key
      {4, "ABD", "BX", "ABD", 5},   // after both equal keys
      {1, "A", "AA", nullptr, 0},   // the last to the front
  };
  for (bool shared : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.code) + (shared ? " shared" : ""));
      SetUp();
      auto t = Open(shared);
      t->GetRec(core::kNavTop);
      t->GetRec(c.recno);
      t->StringPutN("CODE", c.code);
      t->PutRec(c.recno);
      EXPECT_EQ(t->recno(), c.recno);
      EXPECT_FALSE(t->off_order());
      // Read again by number, then as the current entry (what a dataset
      // does after posting).
      t->GetRec(c.recno);
      t->GetRec(core::kNavCurrent);
      EXPECT_EQ(t->recno(), c.recno);
      EXPECT_EQ(Code(*t), c.code);
      t->Skip(1);
      if (c.next == nullptr) {
        EXPECT_TRUE(t->eof());
      } else {
        EXPECT_EQ(Code(*t), c.next);
      }
      t->GetRec(c.recno);
      t->GetRec(core::kNavPrevious);
      if (c.previous == nullptr) {
        EXPECT_TRUE(t->bof());
      } else {
        EXPECT_EQ(Code(*t), c.previous);
        EXPECT_EQ(t->recno(), c.previous_recno);
      }
      // Stepping straight from the write, without a re-read.
      t->GetRec(c.recno);
      t->StringPutN("CODE", "BB");
      t->PutRec(c.recno);
      t->GetRec(core::kNavNext);
      EXPECT_EQ(Code(*t), c.recno == 3 ? "CA" : "BX");
    }
  }
}

// A shared reindex leaves no journal behind; an index file with the
// journal of a rebuild that an earlier version had interrupted is made
// afresh from it on a read-write opening, and refused read-only.
TEST_F(TagTest, ReindexJournalIsHonouredAndNotLeft) {
  const std::string mdx = dir_.File("T.MDX");
  const std::string journal = DbfHandler::ReindexJournalName(mdx);
  {
    auto t = Open(/*shared=*/true);
    t->Reindex();
    EXPECT_FALSE(fs::exists(journal));
  }
  fs::resize_file(mdx, 100);
  std::ofstream(journal, std::ios::binary) << "CODE\x01"
                                              "CODE\x01\x01"
                                              "d\x01"
                                              "a\n";
  {
    DbfHandler ro(table_, false, true);
    EXPECT_THROW(ro.IndexFileOpen("T.MDX"), core::DbfError);
  }
  auto t = Open(/*shared=*/true);
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(Walk(*t),
            (std::vector<std::string>{"AA", "ABC", "ABD", "ABD", "BX", "CA"}));
}

TEST_F(TagTest, OrdersAndIndexFiles) {
  auto t = Open();
  EXPECT_THROW(t->SetOrder("MISSING", false), core::DbfError);
  try {
    t->SetOrder("missing", false);
  } catch (const core::DbfError& e) {
    EXPECT_STREQ(e.what(), "Cannot find index tag missing");
  }
  EXPECT_EQ(t->SetOrder("code", false), 1);
  EXPECT_EQ(t->order_name(), "CODE");
  EXPECT_EQ(t->IndexFileOpen("t.mdx"), -1);  // open already
  ASSERT_NE(t->TagByPosition(1), nullptr);
  EXPECT_EQ(t->TagByPosition(2), nullptr);
  // A bare name gets ".ndx" in the table's directory.
  try {
    t->IndexFileOpen("other");
    ADD_FAILURE();
  } catch (const core::DbfError& e) {
    EXPECT_NE(std::string(e.what()).find(dir_.File("other.ndx")),
              std::string::npos)
        << e.what();
  }
  // SetOrder keeping the position stays on the record.
  t->SetOrder("", false);
  t->GetRec(3);
  t->SetOrder("CODE", true);
  EXPECT_EQ(t->recno(), 3);
  EXPECT_FALSE(t->off_order());
  EXPECT_EQ(t->TagDelete("T.MDX", "CODE"), 0);
  EXPECT_EQ(t->order(), nullptr);
  EXPECT_EQ(t->index_file_count(), 0);
}

// Another holder of the index lock (a second open of the table, which
// conflicts as another program would) stops writes under every protocol,
// and navigation too under ClipLock.
TEST_F(TagTest, IndexLocksByProtocol) {
  struct Case {
    dbf::LockProtocol protocol;
    char op;  // 'g' navigate, 'f' find, 'a' append
    bool refused;
  };
  const Case cases[] = {
      {dbf::LockProtocol::kDefault, 'g', false},
      {dbf::LockProtocol::kDefault, 'f', false},
      {dbf::LockProtocol::kDefault, 'a', true},
      {dbf::LockProtocol::kClipLock, 'g', true},
      {dbf::LockProtocol::kClipLock, 'f', true},
      {dbf::LockProtocol::kClipLock, 'a', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.op) +
                 std::to_string(static_cast<int>(c.protocol)));
    DbfHandler holder(table_, true, true);
    holder.SetLockProtocol(c.protocol);
    holder.IndexFileOpen("T.MDX");
    DbfHandler t(table_, true, true);
    t.set_lock_timeout_ms(60);
    t.set_retry_interval_ms(20);
    t.SetLockProtocol(c.protocol);
    t.IndexOpen("T.MDX", "CODE");
    ASSERT_TRUE(holder.LockIndexes());
    bool refused = false;
    try {
      if (c.op == 'g') t.GetRec(core::kNavTop);
      if (c.op == 'f') t.Find("B");
      if (c.op == 'a') {
        t.BlankRecord();
        t.AppendRec();
      }
    } catch (const core::DbfError& e) {
      refused = std::string(e.what()).find("Can not Lock file") == 0;
    }
    EXPECT_EQ(refused, c.refused);
    holder.UnlockIndexes();
    if (c.op == 'g') {
      t.GetRec(core::kNavTop);
      EXPECT_EQ(Code(t), "AA");
    }
  }
}

// A shared append batch: the header lock held from its start to its end,
// nothing counted on disk before the end, one flush at the end; others
// append between batches, and a single append outside one is still
// flushed at once.
TEST(DbfHandlerTest, AppendBatchHoldsTheHeaderLockAndFlushesOnce) {
  TempDir dir;
  const std::string name = MakeTable(dir, {{"A", 1, ""}});
  static int flushes;
  flushes = 0;
  platform::SysCalls calls = platform::RealSysCalls();
  calls.fdatasync = [](int) {
    ++flushes;
    return 0;
  };
  calls.fsync = calls.fdatasync;
  platform::ScopedSysCalls scope(calls);
  DbfHandler writer(name, true, true);
  DbfHandler other(name, true, true);
  other.set_retry_interval_ms(0);  // a refused lock is reported at once
  const auto append = [](DbfHandler& t, const std::string& code) {
    t.BlankRecord();
    t.StringPutN("CODE", code);
    t.AppendRec();
  };
  writer.BeginAppendBatch();
  for (int i = 0; i < 100; ++i) append(writer, "B" + std::to_string(i));
  writer.Delete();  // a write inside the batch leaves the count to its end
  EXPECT_EQ(flushes, 0);
  other.HdrRead();
  EXPECT_EQ(other.record_count(), 1u);
  EXPECT_THROW(other.HdrLock(), core::DbfError);
  writer.EndAppendBatch();
  EXPECT_EQ(flushes, 1);
  other.HdrRead();
  EXPECT_EQ(other.record_count(), 101u);
  append(other, "O");
  EXPECT_EQ(flushes, 2);
  writer.BeginAppendBatch();
  append(writer, "W");
  writer.EndAppendBatch();
  other.HdrRead();
  EXPECT_EQ(other.record_count(), 103u);
  other.GetRec(core::kNavBottom);
  EXPECT_EQ(Code(other), "W");
  other.GetRec(102);
  EXPECT_EQ(Code(other), "O");
  other.GetRec(100);
  EXPECT_EQ(Code(other), "B98");
  EXPECT_FALSE(other.IsDeleted());
  other.GetRec(101);
  EXPECT_EQ(Code(other), "B99");
  EXPECT_TRUE(other.IsDeleted());
}

TEST(DbfHandlerTest, SixtyFourthIndexFileIsRefused) {
  TempDir dir;
  const std::string table = MakeTable(dir, NumberedRows(3));
  {
    DbfHandler t(table, true, false);
    t.IndexOn("I0.MDX", "CODE", kSortAscending, kDuplicateKeys, "", "CODE");
  }
  for (int i = 1; i <= DbfHandler::kIndexSlots; ++i)
    fs::copy_file(dir.File("I0.MDX"),
                  dir.File("I" + std::to_string(i) + ".MDX"));
  DbfHandler t(table, true, true);
  for (int i = 0; i < DbfHandler::kIndexSlots; ++i)
    ASSERT_EQ(t.IndexFileOpen("I" + std::to_string(i) + ".MDX"), i + 1);
  try {
    t.IndexFileOpen("I63.MDX");
    ADD_FAILURE() << "64th index file opened";
  } catch (const core::DbfError& e) {
    EXPECT_NE(std::string(e.what()).find("more than 63 index files"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(t.index_file_count(), 63);
  // Every open tag is kept current: an append reaches the last file too.
  t.BlankRecord();
  t.StringPutN("CODE", "NEW");
  t.AppendRec();
  EXPECT_EQ(t.FindInTag("CODE", "NEW"), 4);
  t.SetOrder("CODE", false);
  t.IndexClose("I0.MDX");
  EXPECT_EQ(t.order(), nullptr);
  EXPECT_EQ(t.IndexFileOpen("I63.MDX"), 1);  // the freed slot
}

// --- Filters. ---

TEST(DbfHandlerTest, FilterBitSetIsBuiltOnceAndKeptCurrentByWrites) {
  TempDir dir;
  DbfHandler t(MakeTable(dir, NumberedRows(100)), true, false);
  t.SetFilterActive(true);
  t.SetFilter("NUM > 50", false, false, true);
  ASSERT_TRUE(t.bit_set_in_force());
  const uint64_t after_build = t.filter_evaluations();
  EXPECT_EQ(after_build, 100u);  // once per record
  EXPECT_EQ(Walk(t).size(), 50u);
  t.GetRec(core::kNavBottom);
  t.Skip(-10);
  EXPECT_EQ(t.recno(), 90);
  EXPECT_EQ(t.filter_evaluations(), after_build);
  // The same filter again is no rebuild.
  t.SetFilter("NUM > 50", false, false, true);
  EXPECT_EQ(t.filter_evaluations(), after_build);

  // A write re-evaluates only the written record.
  t.GetRec(10);  // by number: read whatever the filter says
  EXPECT_EQ(t.recno(), 10);
  t.NumberPutN("NUM", 60);
  t.PutRec(10);
  t.GetRec(70);
  t.NumberPutN("NUM", 1);
  t.PutRec(70);
  t.BlankRecord();
  t.StringPutN("CODE", "NEW");
  t.NumberPutN("NUM", 99);
  t.AppendRec();
  EXPECT_EQ(t.filter_evaluations(), after_build + 3);
  const std::vector<std::string> seen = Walk(t);
  EXPECT_EQ(seen.size(), 51u);
  EXPECT_EQ(seen.front(), "R10");
  EXPECT_EQ(seen.back(), "NEW");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "R70"), 0);
  EXPECT_EQ(t.filter_evaluations(), after_build + 3);

  // Off: every record again; a filter with another result type is refused.
  t.SetFilterActive(false);
  EXPECT_EQ(Walk(t).size(), 101u);
  try {
    t.SetFilter("NUM + 1", false, false, true);
    ADD_FAILURE();
  } catch (const core::DbfError& e) {
    EXPECT_STREQ(e.what(), "Filter expression must return boolean result");
  }
  EXPECT_FALSE(t.bit_set_in_force());
  t.SetFilter("", false, false, true);
  EXPECT_EQ(t.filter_bits(), nullptr);
}

TEST_F(TagTest, FilterInTagOrder) {
  auto t = Open();
  t->SetFilterActive(true);
  t->SetFilter("NUM >= 3", false, false, true);
  EXPECT_EQ(Walk(*t), (std::vector<std::string>{"AA", "ABC", "ABD", "BX"}));
  t->set_exact_match(true);
  EXPECT_TRUE(t->Find("ABD"));
  EXPECT_EQ(t->recno(), 5);  // record 2 is filtered out
}

// --- Locate. ---

struct LocateCase {
  const char* name;
  bool with_tag;
  const char* fields;
  const char* value;
  int32_t start;
  bool partial;
  bool case_insensitive;
  int recno;  // 0: not found
};

TEST_F(TagTest, LocateByTagAndByScan) {
  const LocateCase cases[] = {
      {"tag exact", true, "CODE", "ABD", 0, false, false, 2},
      {"tag prefix", true, "CODE", "AB", 0, true, false, 4},
      {"tag exact miss", true, "CODE", "AB", 0, false, false, 0},
      {"scan exact", false, "CODE", "ABD", 0, false, false, 2},
      {"scan from a start", false, "CODE", "ABD", 2, false, false, 5},
      {"scan prefix", false, "CODE", "AB", 0, true, false, 2},
      {"scan case-insensitive", false, "CODE", "abc", 0, false, true, 4},
      {"scan two fields", false, "CODE;NUM", "ABD", 0, false, false, 5},
      {"tag with start scans", true, "CODE", "ABD", 3, false, false, 5},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DbfHandler> t =
        c.with_tag ? Open() : std::make_unique<DbfHandler>(table_, true, false);
    std::vector<std::optional<std::string>> values = {std::string(c.value)};
    if (std::string(c.fields) == "CODE;NUM") values.push_back("5");
    const bool found =
        t->Locate(c.fields, values, c.start, c.partial, c.case_insensitive);
    EXPECT_EQ(found, c.recno != 0);
    if (c.recno != 0) EXPECT_EQ(t->recno(), c.recno);
  }
}

// --- Copy, pack, zap. ---

std::vector<Row> MemoRows() {
  return {{"A", 1, std::string(700, 'a')},
          {"B", 2, std::string(900, 'b')},
          {"C", 3, "third"},
          {"D", 4, std::string(1500, 'd')},
          {"E", 5, ""},
          {"F", 6, "sixth memo"}};
}

void ExpectPacked(const std::string& table) {
  DbfHandler t(table, true, false);
  ASSERT_EQ(t.record_count(), 4u);
  const std::vector<Row> want = {{"A", 1, std::string(700, 'a')},
                                 {"C", 3, "third"},
                                 {"E", 5, ""},
                                 {"F", 6, "sixth memo"}};
  for (int i = 1; i <= 4; ++i) {
    t.GetRec(i);
    EXPECT_FALSE(t.IsDeleted());
    EXPECT_EQ(Code(t), want[i - 1].code);
    EXPECT_EQ(t.NumberGetN("NUM"), want[i - 1].num);
    EXPECT_EQ(t.StringGetN("NOTE"), want[i - 1].note);
  }
}

TEST(DbfHandlerTest, PackRenumbersCompactsMemosAndRebuildsTags) {
  TempDir dir;
  const std::string table = MakeTable(dir, MemoRows(), {2, 4});
  {
    DbfHandler t(table, true, false);
    t.IndexOn("T.MDX", "NUM", kSortDescending, kDuplicateKeys, "", "NUM");
  }
  const auto memo_before = fs::file_size(dir.File("T.DBT"));
  const std::set<std::string> names_before = Names(dir);
  {
    DbfHandler t(table, true, false);
    t.IndexOpen("T.MDX", "NUM");
    t.Pack();
    EXPECT_EQ(t.record_count(), 4u);
    // The order is back, rebuilt: descending numbers, new record numbers.
    std::vector<int> recnos;
    t.GetRec(core::kNavTop);
    while (!t.eof()) {
      recnos.push_back(t.recno());
      t.GetRec(core::kNavNext);
    }
    EXPECT_EQ(recnos, (std::vector<int>{4, 3, 2, 1}));
    t.set_exact_match(true);
    EXPECT_TRUE(t.Find("3"));
    EXPECT_EQ(t.recno(), 2);
    t.Close();
  }
  ExpectPacked(table);
  EXPECT_LT(fs::file_size(dir.File("T.DBT")), memo_before);
  EXPECT_EQ(Names(dir), names_before);  // no temporary file left
}

TEST(DbfHandlerTest, PackRequiresAnUnsharedTable) {
  TempDir dir;
  DbfHandler t(MakeTable(dir, NumberedRows(2)), true, true);
  try {
    t.Pack();
    ADD_FAILURE();
  } catch (const core::DbfError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Pack requires full access to file " + dir.File("T.DBF"));
  }
  EXPECT_THROW(t.Zap(), core::DbfError);
}

// A memo file that cannot be replaced stops the pack before the table is
// swapped: both files stay as they were and no temporary file is left.
TEST(DbfHandlerTest, PackThatCannotReplaceTheMemoLeavesEverything) {
  TempDir dir;
  const std::string table = MakeTable(dir, MemoRows(), {2, 4});
  const std::string dbf_before = ReadFile(table);
  const std::string memo_before = ReadFile(dir.File("T.DBT"));
  const std::set<std::string> names_before = Names(dir);
  struct Case {
    const char* name;
    const char* refused_target;  // suffix of the rename target refused
  };
  for (const Case& c : {Case{"old memo kept aside", ".DBT~"},
                        Case{"new memo into place", "T.DBT"},
                        Case{"new table into place", "T.DBF"}}) {
    SCOPED_TRACE(c.name);
    // The first rename onto a name ending so is refused (the undoing
    // renames that follow succeed).
    static std::string refused;
    static bool done;
    refused = c.refused_target;
    done = false;
    platform::SysCalls calls = platform::RealSysCalls();
    calls.rename = [](const char* from, const char* to) {
      const std::string t(to);
      if (!done && t.size() >= refused.size() &&
          t.compare(t.size() - refused.size(), refused.size(), refused) == 0) {
        done = true;
        errno = EACCES;
        return -1;
      }
      return platform::RealSysCalls().rename(from, to);
    };
    DbfHandler t(table, true, false);
    {
      platform::ScopedSysCalls scoped(calls);
      EXPECT_THROW(t.Pack(), core::DbfError);
    }
    t.GetRec(core::kNavTop);
    EXPECT_EQ(t.record_count(), 6u);
    t.Close();
    EXPECT_TRUE(ReadFile(table) == dbf_before);
    EXPECT_TRUE(ReadFile(dir.File("T.DBT")) == memo_before);
    EXPECT_EQ(Names(dir), names_before);
  }
}

// A process that dies between the two renames of a pack leaves a journal;
// the next opening completes the swap.
TEST(DbfHandlerTest, PackInterruptedBetweenRenamesIsCompletedOnOpen) {
  TempDir dir;
  const std::string table = MakeTable(dir, MemoRows(), {2, 4});
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::SysCalls calls = platform::RealSysCalls();
    calls.rename = [](const char* from, const char* to) {
      if (std::string(to).size() >= 5 &&
          std::string(to).substr(std::string(to).size() - 5) == "T.DBF")
        _exit(0);  // as if killed right before the table's rename
      return platform::RealSysCalls().rename(from, to);
    };
    platform::ScopedSysCalls scoped(calls);
    DbfHandler t(table, true, false);
    t.Pack();
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(fs::exists(DbfHandler::PackJournalName(table)));
  ExpectPacked(table);
  EXPECT_FALSE(fs::exists(DbfHandler::PackJournalName(table)));
  EXPECT_EQ(Names(dir), (std::set<std::string>{"T.DBF", "T.DBT"}));
}

// The row numbered num: those of MemoRows, then the appended ones.
Row ExpectedRow(int num) {
  if (num <= 6) return MemoRows()[num - 1];
  return {"N", num, "note " + std::to_string(num)};
}

// Appends the rows numbered first..end-1 to t.
void AppendExpectedRows(DbfHandler& t, int first, int end) {
  for (int num = first; num < end; ++num) {
    const Row row = ExpectedRow(num);
    t.BlankRecord();
    t.StringPutN("CODE", row.code);
    t.NumberPutN("NUM", row.num);
    t.StringPutN("NOTE", row.note);
    t.AppendRec();
  }
}

// The table, its memo file and its tag agree: the tag walks every record
// once and finds each record by its key, and every memo is its record's.
// The count must be one of counts (or, with counts empty, any).
// With last_may_be_missing, the last record may be missing from the tag
// (counted before its keys were written: what reindex mends).
void ExpectTableAndTagAgree(const std::string& table,
                            const std::set<uint32_t>& counts,
                            const std::string& what,
                            bool last_may_be_missing = false) {
  SCOPED_TRACE(what);
  DbfHandler t(table, true, false);
  t.IndexOpen("T.MDX", "NUM");
  t.set_use_deleted(true);
  uint32_t n = t.record_count();
  if (!counts.empty()) EXPECT_EQ(counts.count(n), 1u) << n;
  size_t walked = 0;
  for (t.GetRec(core::kNavTop); !t.eof(); t.GetRec(core::kNavNext)) ++walked;
  if (last_may_be_missing && walked + 1 == n) --n;
  EXPECT_EQ(walked, n);
  t.set_exact_match(true);
  for (uint32_t r = 1; r <= n; ++r) {
    t.GetRec(static_cast<int32_t>(r));
    const int num = static_cast<int>(t.NumberGetN("NUM"));
    ASSERT_GE(num, 1);
    EXPECT_EQ(Code(t), ExpectedRow(num).code);
    EXPECT_EQ(t.StringGetN("NOTE"), ExpectedRow(num).note);
    EXPECT_TRUE(t.Find(std::to_string(num))) << num;
    EXPECT_EQ(t.recno(), static_cast<int32_t>(r));
  }
}

class RewriteStopTest : public ::testing::Test {
 protected:
  void Fresh() {
    for (const auto& e : fs::directory_iterator(dir_.path()))
      fs::remove(e.path());
    table_ = MakeTable(dir_, MemoRows(), {2, 4});
    DbfHandler t(table_, true, false);
    t.IndexOn("T.MDX", "NUM", kSortAscending, kDuplicateKeys, "", "NUM");
  }
  void Run(bool pack) {
    DbfHandler t(table_, true, false);
    t.IndexOpen("T.MDX", "NUM");
    if (pack)
      t.Pack();
    else
      t.Zap();
    t.Close();  // what the close cannot write is an error too
  }
  // After a stop: the old table or the new one, with its own index, and
  // once opened, no file but the table's own.
  void Check(bool pack, const std::string& what) {
    ExpectTableAndTagAgree(table_, {6u, pack ? 4u : 0u}, what);
    EXPECT_EQ(Names(dir_), (std::set<std::string>{"T.DBF", "T.DBT", "T.MDX"}))
        << what;
  }

  // Every rename and flush; the many writes sampled.
  static constexpr test_support::FaultSteps kSteps{.dense = 12, .stride = 4};
  TempDir dir_;
  std::string table_;
};

// A pack or zap killed at any moment leaves the table with the index that
// belongs to it (a pack killed between the table's swap and the index's
// rebuild used to leave the packed table with the old index).
TEST_F(RewriteStopTest, KilledAtAnyMoment) {
  for (const bool pack : {true, false}) {
    for (const test_support::FaultCall call :
         {test_support::FaultCall::kWrite, test_support::FaultCall::kRename,
          test_support::FaultCall::kCreate}) {
      const std::string name = std::string(pack ? "pack " : "zap ") +
                               test_support::FaultCallName(call);
      const int kills = test_support::RunWithCrashes(
          {call}, [&] { Fresh(); }, [&] { Run(pack); },
          [&](int k) { Check(pack, name + " " + std::to_string(k)); }, kSteps);
      EXPECT_GT(kills, 1) << name;
    }
  }
}

// A pack or zap that meets a failing call says so and leaves the table
// with its index: the old ones, or the new ones complete. (A zap whose new
// index file could not be created used to leave the table empty and the
// index naming its records.)
TEST_F(RewriteStopTest, FailingCallsLeaveTableAndIndexTogether) {
  for (const bool pack : {true, false}) {
    for (const test_support::Fault& fault : test_support::AllFaults(true)) {
      const std::string name = std::string(pack ? "pack " : "zap ") +
                               test_support::FaultCallName(fault.call);
      test_support::RunWithFaults(
          fault, [&] { Fresh(); }, [&] { Run(pack); },
          [&](int k, const std::string& error) {
            const std::string what = name + " " + std::to_string(k);
            Check(pack, what);
            // Without an error the operation is complete (the failures
            // came after it no longer needed the old files).
            if (error.empty())
              ExpectTableAndTagAgree(table_, {pack ? 4u : 0u}, what);
          },
          kSteps);
    }
  }
}

// An exclusive append with an index open, killed at any write: the index
// never names a record the table does not count (the deferred appends and
// the count reach the file before any index block naming them did not).
TEST_F(RewriteStopTest, ExclusiveAppendKilledAtAnyWrite) {
  constexpr int kAppends = 200;
  const int kills = test_support::RunWithCrashes(
      {test_support::FaultCall::kWrite}, [&] { Fresh(); },
      [&] {
        DbfHandler t(table_, true, false);
        t.IndexOpen("T.MDX", "NUM");
        AppendExpectedRows(t, 7, 7 + kAppends);
        t.Close();
      },
      [&](int k) {
        ExpectTableAndTagAgree(table_, {}, std::to_string(k),
                               /*last_may_be_missing=*/true);
      },
      {.dense = 20, .stride = 23});
  EXPECT_GT(kills, 10);
}

// The values of field in the order of tag (every record, deleted ones
// included); throws what opening the index throws.
std::vector<std::string> TagWalk(const std::string& table,
                                 const std::string& tag,
                                 const std::string& field) {
  DbfHandler t(table, false, true);
  t.IndexOpen("T.MDX", tag);
  t.set_use_deleted(true);
  std::vector<std::string> values;
  for (t.GetRec(core::kNavTop); !t.eof() && values.size() <= 100;
       t.GetRec(core::kNavNext)) {
    std::string v = t.StringGetN(field);
    while (!v.empty() && v.front() == ' ') v.erase(v.begin());
    while (!v.empty() && v.back() == ' ') v.pop_back();
    values.push_back(v);
  }
  return values;
}

// Whether the tags of T.MDX agree with the six rows of MemoRows (the CODE
// tag only when it is there, or when must_have_code).
bool TagsAgree(const std::string& table, bool must_have_code,
               std::string* why) {
  try {
    if (TagWalk(table, "NUM", "NUM") !=
        std::vector<std::string>{"1", "2", "3", "4", "5", "6"}) {
      *why = "NUM tag differs";
      return false;
    }
    std::vector<std::string> codes;
    try {
      codes = TagWalk(table, "CODE", "CODE");
    } catch (const core::DbfError& e) {
      if (must_have_code) throw;
      return true;  // the tag was never made
    }
    if (codes != std::vector<std::string>{"A", "B", "C", "D", "E", "F"}) {
      *why = "CODE tag differs";
      return false;
    }
    return true;
  } catch (const core::DbfError& e) {
    *why = e.what();
    return false;
  }
}

// The six rows are in the table as they were, memos included.
void ExpectRowsUnchanged(const std::string& table, const std::string& what) {
  DbfHandler t(table, false, true);
  t.set_use_deleted(true);
  ASSERT_EQ(t.record_count(), 6u) << what;
  for (int r = 1; r <= 6; ++r) {
    t.GetRec(r);
    const Row want = MemoRows()[r - 1];
    EXPECT_EQ(Code(t), want.code) << what;
    EXPECT_EQ(t.NumberGetN("NUM"), want.num) << what;
    EXPECT_EQ(t.StringGetN("NOTE"), want.note) << what;
  }
}

// A tag built, or the index file rebuilt, under a failing call: the error
// is reported, the table is untouched, and the index file either agrees
// with the table or is mended by a reindex; a build that reports success
// made its tag.
TEST_F(RewriteStopTest, IndexBuildAndReindexSurviveFailingCalls) {
  struct Op {
    const char* name;
    bool shared;
    bool builds;  // adds the CODE tag
  };
  const Op ops[] = {{"build", false, true},
                    {"build shared", true, true},
                    {"reindex", false, false},
                    {"reindex shared", true, false}};
  std::vector<test_support::Fault> faults = test_support::AllFaults(true);
  for (const test_support::Fault& f : test_support::AllFaults(false))
    if (f.call == test_support::FaultCall::kWrite) faults.push_back(f);
  int mended = 0;
  for (const Op& op : ops) {
    for (const test_support::Fault& fault : faults) {
      const std::string name = std::string(op.name) + " " +
                               test_support::FaultCallName(fault.call) +
                               (fault.persistent ? "" : " once");
      test_support::RunWithFaults(
          fault, [&] { Fresh(); },
          [&] {
            DbfHandler t(table_, true, op.shared);
            if (op.builds) {
              t.IndexOn("T.MDX", "CODE", kSortAscending, kDuplicateKeys, "",
                        "CODE");
            } else {
              t.IndexOpen("T.MDX", "NUM");
              t.Reindex();
            }
            t.Close();
          },
          [&](int k, const std::string& error) {
            const std::string what = name + " " + std::to_string(k);
            ExpectRowsUnchanged(table_, what);
            std::string why;
            if (error.empty()) {
              EXPECT_TRUE(TagsAgree(table_, op.builds, &why)) << what << why;
              return;
            }
            if (TagsAgree(table_, false, &why)) return;
            ++mended;
            {
              DbfHandler t(table_, true, false);
              t.IndexOpen("T.MDX", "NUM");
              t.Reindex();
            }
            EXPECT_TRUE(TagsAgree(table_, false, &why))
                << what << ": not mended by reindex: " << why;
          },
          kSteps);
    }
  }
  std::printf("index build and reindex: %d faulted runs needed reindex\n",
              mended);
}

// A shared append with the index open, under a failing call: an error,
// the old records unchanged, the index naming no record twice or beyond
// the count (the last record counted may be missing from it: reindex
// mends that).
TEST_F(RewriteStopTest, SharedAppendSurvivesFailingCalls) {
  std::vector<test_support::Fault> faults = test_support::AllFaults(true);
  for (const test_support::Fault& f : test_support::AllFaults(false))
    if (f.call == test_support::FaultCall::kWrite) faults.push_back(f);
  for (const test_support::Fault& fault : faults) {
    const std::string name = std::string("shared append ") +
                             test_support::FaultCallName(fault.call) +
                             (fault.persistent ? "" : " once");
    test_support::RunWithFaults(
        fault, [&] { Fresh(); },
        [&] {
          DbfHandler t(table_, true, true);
          t.IndexOpen("T.MDX", "NUM");
          AppendExpectedRows(t, 7, 27);
          t.Close();
        },
        [&](int k, const std::string& error) {
          const std::string what = name + " " + std::to_string(k);
          if (fault.persistent) EXPECT_NE(error, "") << what;
          {
            DbfHandler t(table_, false, true);
            EXPECT_GE(t.record_count(), 6u) << what;
          }
          ExpectTableAndTagAgree(table_, {}, what,
                                 /*last_may_be_missing=*/true);
        },
        {.dense = 40, .stride = 7});
  }
}

TEST(DbfHandlerTest, CopyToWritesVisibleRecordsWithCompactedMemos) {
  TempDir dir;
  const std::string table = MakeTable(dir, MemoRows(), {2, 4});
  const std::string target = dir.File("COPY.DBF");
  { std::ofstream(target) << "an older file of that name"; }
  DbfHandler t(table, true, true);
  t.set_use_deleted(false);
  test_support::RecordingProgress progress;
  struct Reporting : DbfHandler {
    using DbfHandler::DbfHandler;
    core::ProgressSink* out = nullptr;
    core::ProgressSink& Progress() override { return *out; }
  };
  Reporting r(table, true, true);
  r.out = &progress;
  r.set_use_deleted(false);
  r.GetRec(3);
  r.CopyTo(target);
  EXPECT_EQ(r.recno(), 3);
  ExpectPacked(target);
  const auto& reports = progress.reports();
  EXPECT_EQ(reports.front(), std::make_tuple(-1, 6, 6));
  EXPECT_EQ(reports[1], std::make_tuple(6, 1, 0));
  EXPECT_EQ(reports.back(), std::make_tuple(0, 0, 0));
  EXPECT_EQ(reports.size(), 6u);
  EXPECT_LT(fs::file_size(dir.File("COPY.DBT")),
            fs::file_size(dir.File("T.DBT")));
}

TEST(DbfHandlerTest, ZapLeavesHeaderAndEmptyMemo) {
  TempDir dir;
  const std::string table = MakeTable(dir, MemoRows());
  DbfHandler t(table, true, false);
  t.IndexOn("T.MDX", "CODE", kSortAscending, kDuplicateKeys, "", "CODE");
  t.IndexOpen("T.MDX", "CODE");
  const uint32_t header = t.header_length();
  t.Zap();
  EXPECT_EQ(t.record_count(), 0u);
  EXPECT_TRUE(t.eof());
  t.set_exact_match(false);
  EXPECT_FALSE(t.Find("A"));
  t.Close();
  EXPECT_EQ(fs::file_size(table), header + 1);
  EXPECT_EQ(fs::file_size(dir.File("T.DBT")), 512u);
  // The emptied table and tag take new records.
  DbfHandler again(table, true, false);
  again.IndexOpen("T.MDX", "CODE");
  again.BlankRecord();
  again.StringPutN("CODE", "Z");
  again.StringPutN("NOTE", "new memo");
  again.AppendRec();
  EXPECT_EQ(Walk(again), std::vector<std::string>{"Z"});
  again.GetRec(1);
  EXPECT_EQ(again.StringGetN("NOTE"), "new memo");
}

TEST(DbfHandlerTest, RenameTakesTheProductionIndexAlong) {
  TempDir dir;
  const std::string table = MakeTable(dir, NumberedRows(3));
  DbfHandler t(table, true, false);
  t.IndexOn("T.MDX", "CODE", kSortAscending, kDuplicateKeys, "", "CODE");
  t.IndexOpen("T.MDX", "CODE");
  t.RenameFile(dir.File("U.DBF"));
  EXPECT_TRUE(fs::exists(dir.File("U.DBF")));
  EXPECT_TRUE(fs::exists(dir.File("U.DBT")));
  EXPECT_TRUE(fs::exists(dir.File("U.MDX")));
  EXPECT_FALSE(fs::exists(dir.File("T.MDX")));
  EXPECT_EQ(Walk(t).size(), 3u);
}

}  // namespace
}  // namespace vpdir::cursor
