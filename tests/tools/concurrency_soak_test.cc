// Four writers (appends, key replaces, memo replaces) and four readers (tag
// walks, memo reads) on one shared dBase IV table with memos and an MDX, as
// separate processes, for VPDIR_SOAK_SECONDS (a few seconds in the test
// suite; `scripts/soak concurrent` runs minutes). Every record's key and
// memo name the record's id, so a reader can tell a torn record or another
// record's memo from the record's own. Afterwards: the count is exactly
// the records made plus those appended, no id twice, and check is clean.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/navigation.h"
#include "cursor/dbf_handler.h"
#include "dbftool_test_util.h"
#include "support/make_table.h"

namespace vpdir::tools::testing {
namespace {

using cursor::DbfHandler;

// Children with index 0 to 3 write and 4 to 7 read. Writer n appends ids from n*1000000+1 up, so
// its ids never meet the 200 first records or another writer's ids.
constexpr int kWriters = 4;
constexpr int kReaders = 4;
constexpr int kFirstRecords = 200;

// Unset gives 3 seconds. A value of 0 or text that atoi cannot read gives 0, which is raised to 1.
int SoakSeconds() {
  const char* env = std::getenv("VPDIR_SOAK_SECONDS");
  return env != nullptr ? std::max(1, std::atoi(env)) : 3;
}

// KEY: generation (3 digits), id (8 digits), a check digit of both.
std::string KeyOf(int id, int generation) {
  // Id 42 at generation 5 gives "005" + "00000042" + (35+42)%10, that is "005000000427". This is
  // 12 characters, the width of the KEY field.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d%08d%d", generation % 1000, id,
                (generation % 1000 * 7 + id) % 10);
  return buf;
}
// Takes the generation from the key itself and rebuilds the whole key, so a wrong length, id or
// check digit fails the match.
bool IsKeyOf(const std::string& key, int id) {
  if (key.size() != 12) return false;
  const int generation = std::atoi(key.substr(0, 3).c_str());
  return key == KeyOf(id, generation);
}
// The length runs from 20 to 919 bytes, filled with a letter from id+generation. Id 42 at
// generation 5 gives 20+1387%900 = 507 bytes of 'v' after the prefix. For every id used here the
// prefix stays under 20 characters, so resize only pads and never cuts.
std::string NoteOf(int id, int generation) {
  std::string note =
      "id=" + std::to_string(id) + ";g=" + std::to_string(generation) + ";";
  note.resize(20 + static_cast<size_t>(id * 31 + generation * 17) % 900,
              static_cast<char>('a' + (id + generation) % 26));
  return note;
}
bool IsNoteOf(const std::string& note, int id) {
  // The ";g=" after the id keeps id 4 from matching the memo of id 42. atoi stops at the ';' that
  // ends the generation.
  const std::string prefix = "id=" + std::to_string(id) + ";g=";
  if (note.compare(0, prefix.size(), prefix) != 0) return false;
  return note == NoteOf(id, std::atoi(note.c_str() + prefix.size()));
}

// Removes only trailing spaces, so a full 12-character key comes back unchanged.
std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Fills the current record buffer. Callers blank it first and then append or put it.
void PutRow(DbfHandler& t, int id, int generation) {
  t.NumberPutN("ID", id);
  t.StringPutN("KEY", KeyOf(id, generation));
  t.StringPutN("NOTE", NoteOf(id, generation));
}

// A refused lock arrives as a DbfError carrying this text. It is counted as busy, not as an error.
bool IsBusy(const core::DbfError& e) {
  return std::string(e.what()).find("Can not Lock") != std::string::npos;
}

// What a child did: writers count appends, replaces and busy refusals;
// readers count records read, wrong ones (torn or another record's memo)
// and errors other than busy.
struct Tally {
  // These fields are written to the tally file and read back in this order.
  long appended = 0, replaced = 0, busy = 0, read = 0, wrong = 0, bad = 0;
  std::string first_fault;
};

// Only the first fault is kept. Later ones would hide its cause.
void Fault(Tally* tally, const std::string& what) {
  if (tally->first_fault.empty()) tally->first_fault = what;
}

void Write(const std::string& table, int writer, double seconds, Tally* tally) {
  DbfHandler t(table, true, true);
  t.IndexOpen("T.MDX", "KEY");
  std::mt19937 rng(static_cast<unsigned>(writer) * 104729u);
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int next_id = writer * 1000000;
  while (std::chrono::steady_clock::now() < end) {
    try {
      // Each loop has a one-in-three chance each of an append, a KEY replace or a memo replace.
      const int op = static_cast<int>(rng() % 3);
      if (op == 0) {
        t.BlankRecord();
        PutRow(t, ++next_id, 0);
        t.AppendRec();
        ++tally->appended;
        continue;
      }
      // record_count is read again on every loop because other writers keep appending. The draw
      // falls in 1..count.
      const int32_t r = static_cast<int32_t>(1 + rng() % t.record_count());
      t.GetRec(r);
      if (!t.RecLock()) {
        ++tally->busy;
        continue;
      }
      // The record is read again because another writer may have changed it between the first read
      // and the lock. The replace then starts from its locked state.
      t.GetRec(r);  // as it is now that it is locked
      const int id = static_cast<int>(t.NumberGetN("ID"));
      const int generation = static_cast<int>(rng() % 1000);
      if (op == 1)
        t.StringPutN("KEY", KeyOf(id, generation));
      else
        t.StringPutN("NOTE", NoteOf(id, generation));
      t.PutRec(r);
      // Releases the lock taken by RecLock once PutRec has written the record.
      t.FileUnlock();
      ++tally->replaced;
    } catch (const core::DbfError& e) {
      if (IsBusy(e)) {
        ++tally->busy;
      } else {
        ++tally->bad;
        Fault(tally, std::string("writer: ") + e.what());
      }
      // After any failure the lock is released so it is not left held. An error from this release
      // is ignored.
      try {
        t.FileUnlock();
      } catch (const core::DbfError&) {
      }
    }
  }
  t.Close();
}

void Read(const std::string& table, int reader, double seconds, Tally* tally) {
  DbfHandler t(table, false, true);
  t.IndexOpen("T.MDX", "KEY");
  std::mt19937 rng(static_cast<unsigned>(reader) * 7919u);
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The key must name the record's id. When memo is set, the memo must name that id too.
  const auto look = [&](bool memo) {
    const int id = static_cast<int>(t.NumberGetN("ID"));
    const std::string key = Trim(t.StringGetN("KEY"));
    ++tally->read;
    if (!IsKeyOf(key, id)) {
      ++tally->wrong;
      Fault(tally, "record " + std::to_string(t.recno()) + ": id " +
                       std::to_string(id) + " key " + key);
    }
    if (!memo) return;
    const std::string note = t.StringGetN("NOTE");
    if (!IsNoteOf(note, id)) {
      ++tally->wrong;
      Fault(tally, "record " + std::to_string(t.recno()) + ": id " +
                       std::to_string(id) + " memo " + note.substr(0, 30));
    }
  };
  while (std::chrono::steady_clock::now() < end) {
    try {
      // One loop in four walks the whole KEY tag. The other loops read 50 random records, each
      // with its memo.
      if (rng() % 4 == 0) {
        // A walk of the KEY tag, every tenth memo read on the way.
        int n = 0;
        // Goes from the top through the tag order until eof, reading the memo of every tenth
        // record.
        for (t.GetRec(core::kNavTop); !t.eof(); t.GetRec(core::kNavNext))
          look(++n % 10 == 0);
      } else {
        for (int i = 0; i < 50; ++i) {
          t.GetRec(static_cast<int32_t>(1 + rng() % t.record_count()));
          look(true);
        }
      }
    } catch (const core::DbfError& e) {
      if (IsBusy(e)) {
        ++tally->busy;
      } else {
        ++tally->bad;
        Fault(tally, std::string("reader: ") + e.what());
      }
    }
  }
}

class ConcurrencySoakTest : public DbftoolFixture {};

TEST_F(ConcurrencySoakTest, WritersAndReadersOnOneTableWithAnMdx) {
  const std::string table = File("T.DBF");
  // KEY is 12 wide, the length KeyOf produces. NOTE is a memo field.
  test_support::MakeTable(
      table, {{"ID", 'N', 9, 0}, {"KEY", 'C', 12, 0}, {"NOTE", 'M', 10, 0}},
      dbf::TableKind::kDBaseIV);
  {
    // The handler lives only in this block, so it is destroyed before any child opens the table.
    // Both tags in T.MDX allow duplicate keys.
    DbfHandler t(table, true, false);
    for (int id = 1; id <= kFirstRecords; ++id) {
      t.BlankRecord();
      PutRow(t, id, 0);
      t.AppendRec();
    }
    t.IndexOn("T.MDX", "KEY", cursor::kSortAscending, cursor::kDuplicateKeys,
              "", "KEY");
    t.IndexOn("T.MDX", "ID", cursor::kSortAscending, cursor::kDuplicateKeys, "",
              "ID");
  }
  const int seconds = SoakSeconds();
  // i = id-1 gives the index of the child's tally file, tally0 to tally7.
  RunInChildren(kWriters + kReaders, [&](int id) {
    const int i = id - 1;
    Tally tally;
    std::exception_ptr stopped;
    try {
      if (i < kWriters)
        Write(table, id, seconds, &tally);
      else
        Read(table, id, seconds, &tally);
    } catch (const std::exception& e) {
      Fault(&tally, std::string("stopped: ") + e.what());
      stopped = std::current_exception();
    }
    // The tally is kept whatever happened; a stop still fails the child.
    std::ofstream(File("tally" + std::to_string(i)))
        << tally.appended << ' ' << tally.replaced << ' ' << tally.busy << ' '
        << tally.read << ' ' << tally.wrong << ' ' << tally.bad << '\n'
        << tally.first_fault;
    // The tally is already on disk, so rethrowing here still fails the child without losing its
    // counts.
    if (stopped) std::rethrow_exception(stopped);
  });
  Tally sum;
  for (int i = 0; i < kWriters + kReaders; ++i) {
    std::ifstream in(File("tally" + std::to_string(i)));
    Tally t;
    in >> t.appended >> t.replaced >> t.busy >> t.read >> t.wrong >> t.bad;
    // Skips the newline after the six numbers so getline reads the fault text.
    in.ignore();
    std::getline(in, t.first_fault);
    EXPECT_EQ(t.wrong, 0) << "child " << i << ": " << t.first_fault;
    EXPECT_EQ(t.bad, 0) << "child " << i << ": " << t.first_fault;
    // Every writer must have appended or replaced at least once, and every reader must have read
    // at least once.
    EXPECT_GT(i < kWriters ? t.appended + t.replaced : t.read, 0) << i;
    sum.appended += t.appended;
    sum.replaced += t.replaced;
    sum.busy += t.busy;
    sum.read += t.read;
    sum.wrong += t.wrong;
    sum.bad += t.bad;
  }
  std::printf(
      "%d s: %ld appends, %ld replaces, %ld records read, %ld busy, "
      "%ld wrong, %ld errors\n",
      seconds, sum.appended, sum.replaced, sum.read, sum.busy, sum.wrong,
      sum.bad);
  DbfHandler t(table, false, true);
  // A writer counts an append only after AppendRec returns. So the table must hold exactly 200
  // plus all counted appends.
  ASSERT_EQ(t.record_count(),
            static_cast<uint32_t>(kFirstRecords + sum.appended));
  std::set<int> ids;
  for (uint32_t r = 1; r <= t.record_count(); ++r) {
    t.GetRec(static_cast<int32_t>(r));
    const int id = static_cast<int>(t.NumberGetN("ID"));
    ids.insert(id);
    EXPECT_TRUE(IsKeyOf(Trim(t.StringGetN("KEY")), id)) << r;
    EXPECT_TRUE(IsNoteOf(t.StringGetN("NOTE"), id)) << r;
  }
  // The table holds as many distinct ids as records, so no id appears twice.
  EXPECT_EQ(ids.size(), t.record_count());
  // The tool's check on the table with its MDX must report just "ok".
  const Result r = Run({"check", table, "--file", File("T.MDX")});
  EXPECT_EQ(r.out, "ok\n") << r.err;
}

}  // namespace
}  // namespace vpdir::tools::testing
