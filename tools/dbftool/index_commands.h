// The index-aware commands of dbftool: index, reindex, tags, seek, check,
// pack and zap, and the table opening shared by every command (with the
// index files named by --index kept current).
#ifndef VPDIR_TOOLS_DBFTOOL_INDEX_COMMANDS_H_
#define VPDIR_TOOLS_DBFTOOL_INDEX_COMMANDS_H_

#include <memory>
#include <string>

#include "commands.h"
#include "cursor/dbf_handler.h"

namespace CLI {
class App;
}
namespace vpdir::index {
class IndexTag;
}

namespace vpdir::dbftool {

// A progress bar on stderr, drawn only when stderr is a terminal.
class ProgressBar : public core::ProgressSink {
 public:
  ProgressBar();
  void Begin(core::ProgressOperation op, int64_t total) override;
  void Step(core::ProgressOperation op, int64_t value) override;
  void End() override;

 private:
  void Draw(bool final);

  bool terminal_;
  bool running_ = false;
  core::ProgressOperation op_ = core::ProgressOperation::kCopy;
  int64_t total_ = 0;
  int64_t done_ = 0;
  int last_percent_ = -1;
};

// A table as the commands open it: its long work drives the progress bar.
class ToolTable : public cursor::DbfHandler {
 public:
  ToolTable(const std::string& name, bool read_write, bool shared);
  ~ToolTable() override;
  core::ProgressSink& Progress() override { return bar_; }

 private:
  ProgressBar bar_;
};

// Key and filter expressions over t upper- and lower-case text by the code
// page the user says it is in (--oem, --ansi), overriding its language byte:
// a Clipper table says nothing and may hold CP866. Raw keeps the byte's.
void UseTextCodePage(dbf::DbfFields* t, TextMode mode);

// Opens o.table (shared unless o.exclusive, or unshared when force_unshared)
// and every file of o.index_files; with o.tag, selects that order.
std::unique_ptr<ToolTable> OpenToolTable(const Options& o, bool write,
                                         bool force_unshared = false);

// The subcommands index, reindex, tags, seek, check, pack and zap with their
// options, stored into cmds[0..6]; RunIndexCommand runs the one chosen
// (-1 when none of them was).
void AddIndexCommands(CLI::App* app, Options* o, CLI::App* cmds[7]);
int RunIndexCommand(CLI::App* const cmds[7], const Options& o);

// The number of faults check finds in tag (printing none). Moves the
// table's current record.
int CountTagFaults(cursor::DbfHandler& t, index::IndexTag* tag);

int Index(const Options& o);
int Reindex(const Options& o);
int Tags(const Options& o);
int Seek(const Options& o);
int Check(const Options& o);
int Pack(const Options& o);
int Zap(const Options& o);

}  // namespace vpdir::dbftool

#endif  // VPDIR_TOOLS_DBFTOOL_INDEX_COMMANDS_H_
