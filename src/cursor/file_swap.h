// FileSwap: replaces a table and its companion files (memo file, index
// files) by new ones in one step as far as a crash can tell. The new files
// are written completely and flushed under temporary names first; then
//
//   1. the journal is written (only ever renamed into place complete);
//   2. each companion's old file moves to its backup name and the new one
//      takes its name;
//   3. the new table takes the table's name: the swap is done;
//   4. the backups and the journal are removed.
//
// A failure in 2 or 3 puts back what was moved and removes the new files:
// everything is as before. When even that fails, the journal stays, and
// the next open of the table (CompleteInterrupted) carries the swap
// forward, as it does after a crash anywhere from 1 on: every new file is
// complete once the journal exists, so forward is always possible.
//
// Journal "<table>.pack", one name per line:
//   line 1          the new table
//   then per companion, three lines:
//     line 3k-1     the new companion
//     line 3k       the companion's name
//     line 3k+1     where the old companion is kept until the swap is done
// (A journal of one companion is the form earlier versions wrote for a
// pack with a memo file.)
//
// Before the new files are written, Announce lists every name the swap may
// create in "<table>.new" (written complete or not at all). When the
// process dies before the swap, the next open of the table removes the
// files named there that nobody holds open, then the list: left-over files
// are removed only when they are provably ours.
#ifndef VPDIR_CURSOR_FILE_SWAP_H_
#define VPDIR_CURSOR_FILE_SWAP_H_

#include <string>
#include <vector>

namespace vpdir::cursor {

class FileSwap {
 public:
  // table: the full name of the table file to replace; fresh_table: its
  // complete replacement.
  FileSwap(std::string table, std::string fresh_table);
  FileSwap(const FileSwap&) = delete;
  FileSwap& operator=(const FileSwap&) = delete;

  // fresh (complete and flushed) replaces target, which need not exist;
  // backup: where the old target waits until the swap is complete.
  void AddCompanion(std::string fresh, std::string target, std::string backup);
  // Writes the list of temporary files (see the top): call before creating
  // any of them. Discard removes them; Commit and Discard remove the list.
  void Announce(std::vector<std::string> temporaries);

  // Carries out the swap (see the top). Throws DbfError "Error on Rename
  // of file %s" naming the file whose rename failed; whether the old files
  // are back (the new ones removed) or the journal stays for the next open
  // is said by left_for_recovery().
  void Commit();
  // Removes the new files: the swap is abandoned before Commit.
  void Discard();
  bool left_for_recovery() const { return left_for_recovery_; }

  // The journal's name for a table's full name.
  static std::string JournalName(const std::string& table_full_name);
  // The name of the list of temporary files for a table's full name.
  static std::string TemporariesName(const std::string& table_full_name);
  // Completes a swap of table that a crash interrupted, when its journal
  // is there and nobody holds the table open, then removes the announced
  // temporary files nobody holds open. Anything that is not a complete
  // journal is left alone (and the temporaries with it).
  static void CompleteInterrupted(const std::string& table_full_name);

 private:
  struct Companion {
    std::string fresh, target, backup;
    bool had_old = false;
  };

  // Puts back the companions moved so far (those before `moved`). False
  // when one of them could not be put back.
  bool Restore(size_t moved);
  [[noreturn]] void Fail(const std::string& what, size_t moved);

  std::string table_;
  std::string fresh_table_;
  std::vector<Companion> companions_;
  std::vector<std::string> temporaries_;
  bool left_for_recovery_ = false;
};

// Renames from to to, replacing an existing to in one step: 0 or errno.
int ReplaceFile(const std::string& from, const std::string& to);
// Removes name when it exists (nothing for an empty name).
void RemoveIfExists(const std::string& name);

}  // namespace vpdir::cursor

#endif  // VPDIR_CURSOR_FILE_SWAP_H_
