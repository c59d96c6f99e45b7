// dbftool: the command-line tool over the engine.
//
//   dbftool COMMAND TABLE [options]
//
// Exit status 0 on success, 1 on an engine failure (its message on
// stderr), 2 on wrong usage. Tables are opened shared unless --exclusive is
// given. Text goes out in UTF-8 (from Windows-1251, or CP866 with --oem;
// --raw passes bytes unchanged) and comes in the same way in reverse.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "core/errors.h"
#include "export_command.h"
#include "index_commands.h"

namespace {

using vpdir::dbftool::Options;
using vpdir::dbftool::TextMode;

// CLI11 accepts --oem, --ansi and --raw together, so main refuses more than one of them after
// parsing and picks the text mode from them.
void AddTextOptions(CLI::App* cmd, Options* o) {
  cmd->add_flag("--oem", o->oem,
                "table text is in DOS code page 866 (default: as the "
                "table's language byte says)");
  cmd->add_flag("--ansi", o->ansi, "table text is in Windows-1251");
  cmd->add_flag("--raw", o->raw, "pass text bytes unchanged");
}

void AddShareOption(CLI::App* cmd, Options* o) {
  cmd->add_flag("--exclusive", o->exclusive,
                "open the table unshared (nobody else may have it open); "
                "flushes are deferred to the close");
}

// The format stays a string here so that IsMember rejects anything but tsv and csv at parse time;
// main maps it to TextFormat afterwards.
void AddFormatOption(CLI::App* cmd, std::string* format) {
  cmd->add_option("--format", *format,
                  "tsv (tab-separated, the default) or csv (comma-separated, "
                  "RFC 4180 quoting, a header row of field names)")
      ->check(CLI::IsMember({"tsv", "csv"}));
}

// --index collects every occurrence into o->index_files. Commands that take no --index (delete,
// undelete, eval) add --no-index by hand.
void AddIndexOptions(CLI::App* cmd, Options* o) {
  cmd->add_option("--index", o->index_files,
                  "index file to keep current (repeatable)");
  cmd->add_flag("--no-index", o->no_index,
                "leave the table's production index closed");
}

}  // namespace

// Every subcommand binds its arguments to the one Options o, so a field such as o.table or
// o.recno_value holds whatever the chosen subcommand put there. require_subcommand(1) makes CLI11
// demand exactly one subcommand.
int main(int argc, char** argv) {
  CLI::App app{"dbftool: dBase tables from the command line"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("dbftool ") + VPDIR_VERSION,
                       "print the version and exit");
  Options o;
  std::string format = "tsv";

  auto* info = app.add_subcommand("info", "show the table's header and fields");
  info->add_option("TABLE", o.table, "table file")->required();

  auto* create = app.add_subcommand("create", "create an empty table");
  create->add_option("TABLE", o.table, "table file")->required();
  create->add_option("--schema", o.schema, "fields as NAME,TYPE,LEN,DEC;...")
      ->required();
  create->add_option("--kind", o.kind, "dbase3, dbase4, clipper or foxpro2")
      ->check(CLI::IsMember({"dbase3", "dbase4", "clipper", "foxpro2"}));
  create->add_flag("--oem", o.oem,
                   "mark the table as holding DOS code page text "
                   "(language byte 0x26)");
  create->add_flag("--force", o.force, "replace an existing table");

  auto* append = app.add_subcommand(
      "append",
      "append one record per input line (tab-separated values in "
      "field order, or CSV with --format csv; a first line of field names, "
      "as dump prints it, is skipped). Every line is checked whole before "
      "it is stored; a bad line stops the command. Shared, the records are "
      "committed in batches, each durable before the next begins");
  append->add_option("TABLE", o.table, "table file")->required();
  AddTextOptions(append, &o);
  AddShareOption(append, &o);
  AddIndexOptions(append, &o);
  append->add_flag("--dry-run", o.dry_run,
                   "check every line without storing anything");
  AddFormatOption(append, &format);

  auto* dump = app.add_subcommand("dump", "print the records");
  dump->add_option("TABLE", o.table, "table file")->required();
  dump->add_flag("--deleted", o.deleted,
                 "show deleted records too (with a _DELETED column)");
  dump->add_flag("--recno", o.recno, "print the record number first");
  AddIndexOptions(dump, &o);
  dump->add_option("--tag", o.tag,
                   "walk in the order of this tag (a single-tag file: its "
                   "own without it)");
  dump->add_option("--filter", o.filter, "only records for which it is true");
  AddTextOptions(dump, &o);
  AddShareOption(dump, &o);
  AddFormatOption(dump, &format);

  auto* del = app.add_subcommand("delete", "mark records deleted");
  del->add_option("TABLE", o.table, "table file")->required();
  // A positional bound to a vector takes every remaining argument, so "delete T 3 5 9" marks three
  // records.
  del->add_option("RECNO", o.recnos, "record numbers")->required();
  AddShareOption(del, &o);
  del->add_flag("--no-index", o.no_index,
                "leave the table's production index closed");

  auto* undel = app.add_subcommand("undelete", "clear deletion marks");
  undel->add_option("TABLE", o.table, "table file")->required();
  undel->add_option("RECNO", o.recnos, "record numbers")->required();
  AddShareOption(undel, &o);
  undel->add_flag("--no-index", o.no_index,
                  "leave the table's production index closed");

  auto* replace = app.add_subcommand(
      "replace", "assign one field of one record as text, under a record lock");
  replace->add_option("TABLE", o.table, "table file")->required();
  replace->add_option("RECNO", o.recno_value, "record number")->required();
  replace->add_option("FIELD", o.field, "field name")->required();
  replace->add_option("VALUE", o.value, "the new value")->required();
  AddTextOptions(replace, &o);
  AddShareOption(replace, &o);
  AddIndexOptions(replace, &o);

  auto* eval = app.add_subcommand(
      "eval",
      "evaluate an expression on one record (--recno) or on every record in "
      "physical order: one TYPE<TAB>VALUE line each");
  eval->add_option("TABLE", o.table, "table file")->required();
  eval->add_option("EXPR", o.expression, "the expression")->required();
  // The option object is kept because its count() shows after parsing whether --recno was given at
  // all, which o.recno_value alone cannot show.
  auto* eval_recno =
      eval->add_option("--recno", o.recno_value, "the record to evaluate on");
  AddTextOptions(eval, &o);
  AddShareOption(eval, &o);
  eval->add_flag("--no-index", o.no_index,
                 "leave the table's production index closed");

  auto* restructure = app.add_subcommand(
      "restructure",
      "re-create the table with new fields keeping its data (the old files "
      "stay as NAME_old.dbf with its memo and production index, "
      "NAME_old.dbt or .fpt and NAME_old.mdx or .cdx; the production index "
      "is rebuilt)");
  restructure->add_option("TABLE", o.table, "table file")->required();
  restructure
      ->add_option("--schema", o.schema, "new fields as NAME,TYPE,LEN,DEC;...")
      ->required();

  vpdir::dbftool::ExportOptions export_options;
  // The export command keeps its own options apart from Options. The subcommand is returned so
  // that it can be tested below like the others.
  auto* export_cmd = AddExportCommand(&app, &o, &export_options);
  auto* repair = app.add_subcommand(
      "repair",
      "salvage what check reports: a record count that disagrees with the "
      "file's size is recounted (a partial last record cut away into "
      "TABLE.cut-record); a damaged memo file is rebuilt from the memos that "
      "still read whole (the others left empty and listed); a damaged index "
      "file is rebuilt from its tag definitions, or from --tag and --key "
      "when those cannot be read. Every file rewritten is first copied to "
      "FILE.before-repair; prints what was done, or \"nothing to repair\"");
  repair->add_option("TABLE", o.table, "table file")->required();
  repair->add_option("--file", o.index_files,
                     "index file to check and rebuild when damaged "
                     "(repeatable; the production index is always included)");
  repair->add_option("--tag", o.tag,
                     "name of the tag to build when an index file's tag "
                     "definitions cannot be read (not for .ndx/.ntx)");
  repair->add_option("--key", o.key_expression, "key expression of that tag");
  repair->add_flag("--no-index", o.no_index,
                   "leave the table's production index alone");
  AddTextOptions(repair, &o);

  // AddIndexCommands fills this in the order index, reindex, tags, seek, check, pack, zap, and
  // RunIndexCommand reads it by the same positions.
  CLI::App* index_cmds[7];
  AddIndexCommands(&app, &o, index_cmds);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, version or error text. Help and version requests arrive here with
    // status 0 and keep it; every real parse error becomes the usage status 2.
    int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }
  if (int(o.oem) + int(o.ansi) + int(o.raw) > 1) {
    std::cerr << "dbftool: --oem, --ansi and --raw exclude each other\n";
    return 2;
  }
  o.format = format == "csv" ? vpdir::dbftool::TextFormat::kCsv
                             : vpdir::dbftool::TextFormat::kTsv;
  // Precedence is raw, then oem, then ansi. create has no table yet to ask, so it defaults to
  // Windows-1251. Every other command takes the mode TableTextMode gives for o.table.
  o.mode = o.raw     ? TextMode::kRaw
           : o.oem   ? TextMode::kOem
           : o.ansi  ? TextMode::kAnsi
           : *create ? TextMode::kAnsi
                     : vpdir::dbftool::TableTextMode(o.table);

  // A subcommand pointer converts to true only for the one that was parsed, so at most one branch
  // below runs.
  try {
    if (*info) return vpdir::dbftool::Info(o);
    if (*create) return vpdir::dbftool::Create(o);
    if (*append) return vpdir::dbftool::Append(o);
    if (*dump) return vpdir::dbftool::Dump(o);
    if (*del) return vpdir::dbftool::SetDeleted(o, true);
    if (*undel) return vpdir::dbftool::SetDeleted(o, false);
    if (*replace) return vpdir::dbftool::Replace(o);
    if (*restructure) return vpdir::dbftool::Restructure(o);
    if (*export_cmd) return vpdir::dbftool::Export(o, export_options);
    if (*repair) return vpdir::dbftool::Repair(o);
    // RunIndexCommand answers -1 when none of its seven subcommands was chosen, and control then
    // falls through to eval.
    if (int rc = RunIndexCommand(index_cmds, o); rc >= 0) return rc;
    if (*eval) {
      // For eval, o.recno is reused to say whether one record was named.
      o.recno = eval_recno->count() > 0;
      return vpdir::dbftool::Eval(o);
    }
  } catch (const vpdir::dbftool::UsageError& e) {
    // A UsageError is a wrong argument that only the command could detect, so it exits 2 like a
    // parse error.
    std::cerr << "dbftool: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    // Engine messages are Windows-1251 text, so they are converted with kAnsi whatever mode the
    // table uses.
    std::cerr << "dbftool: "
              << vpdir::dbftool::ToOutput(e.what(), TextMode::kAnsi) << "\n";
    return 1;
  }
  return 2;
}
