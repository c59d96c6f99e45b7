/*
 * Tests of DbfDataSet on real table files: each test makes its tables with MakeTable in a fresh
 * temporary directory, opens them through the fixture's Open and then drives the dataset through
 * its field objects, navigation, edit states and index tags. The tests check both the values read
 * back and the exact text of every DbfError raised. On the index side they cover Find, key
 * searches, ranges and master/detail links. Other tests cover the alias list behind the database
 * name, filters, blob streams and Pack and Zap. A dataset must have its database and table names
 * set before Open, and options such as exclusive or translate_ascii are set before it too.
 */
#include "tables/dbf_data_set.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"
#include "gtest/gtest.h"
#include "platform/ini_file.h"
#include "support/recording_progress.h"
#include "tables/alias_list.h"
#include "tables/dbf_blob_stream.h"
#include "tables_test_util.h"

namespace vpdir::tables {
namespace {

using testing::Cp;
using testing::FieldSpec;
using testing::MakeTable;
using testing::ReadFile;
using testing::TempDir;
using testing::TestUi;

// Expects statement to raise DbfError with exactly this message.
#define EXPECT_DBF_ERROR(statement, message)        \
  do {                                              \
    try {                                           \
      statement;                                    \
      ADD_FAILURE() << "no error from " #statement; \
    } catch (const core::DbfError& e) {             \
      EXPECT_EQ(std::string(e.what()), message);    \
    }                                               \
  } while (0)

// Each test gets its own dir_, which is removed with every table in it when the test ends, so no
// test sees another's files.
class DbfDataSetTest : public ::testing::Test {
 protected:
  // A table PEOPLE (NAME C 10, AGE N 3, 0) holding the rows given.
  void MakePeople(const std::vector<std::pair<std::string, int>>& rows,
                  const std::string& name = "PEOPLE.DBF") {
    // MakeTable replaces an existing file, so each call starts an empty table. The rows are
    // written through a local dataset whose destructor runs when MakePeople returns, before the
    // test opens the table again.
    MakeTable(dir_.File(name), {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}});
    DbfDataSet ds;
    Open(ds, name);
    // Each row goes in as Append, both fields set, then Post. AGE is N 3 0, so the ages used stay
    // within three digits.
    for (const auto& [n, age] : rows) {
      ds.Append();
      ds.FieldByName("NAME").SetAsString(n);
      ds.FieldByName("AGE").SetAsInteger(age);
      ds.Post();
    }
  }
  // The directory is the database name and the file name the table name. Both must be set before
  // Open, because changing the database name of an open dataset raises.
  void Open(DbfDataSet& ds, const std::string& name) {
    ds.SetDatabaseName(dir_.path());
    ds.SetTableName(name);
    ds.Open();
  }
  // NAME of every visible record from the first to the end.
  static std::vector<std::string> Names(DbfDataSet& ds) {
    std::vector<std::string> out;
    // The loop ends once Next has passed the last visible record and set eof. Deleted or
    // filtered-out records never reach the list.
    for (ds.First(); !ds.eof(); ds.Next())
      out.push_back(ds.FieldByName("NAME").AsString());
    return out;
  }

  TempDir dir_;
  TestUi ui_;
};

TEST_F(DbfDataSetTest, FieldTypesFollowTheTableFields) {
  // The N fields differ only in width (4, 5, 9, 12) or decimals, so the mapping checked is by
  // width: 4 gives SmallInt, 5 and 9 give Integer, and 12 follows the large-integer mode.
  MakeTable(dir_.File("T.DBF"), {{"S", 'C', 7, 0},
                                 {"D", 'D', 8, 0},
                                 {"N4", 'N', 4, 0},
                                 {"N5", 'N', 5, 0},
                                 {"N9", 'N', 9, 0},
                                 {"N12", 'N', 12, 0},
                                 {"N102", 'N', 10, 2},
                                 {"F", 'F', 8, 3},
                                 {"L", 'L', 1, 0},
                                 {"M", 'M', 10, 0}});
  struct Case {
    LargeIntMode mode;
    FieldType n12;
  } cases[] = {{LargeIntMode::kAsInteger, FieldType::kInteger},
               {LargeIntMode::kAsLargeInt, FieldType::kLargeInt},
               {LargeIntMode::kAsFloat, FieldType::kFloat}};
  // The mode is set on a fresh dataset before Open, once per case, because it decides the field
  // types the open creates.
  for (const Case& c : cases) {
    DbfDataSet ds;
    ds.set_large_integer_as(c.mode);
    Open(ds, "T.DBF");
    const std::vector<std::pair<std::string, FieldType>> want = {
        {"S", FieldType::kString},    {"D", FieldType::kDate},
        {"N4", FieldType::kSmallInt}, {"N5", FieldType::kInteger},
        {"N9", FieldType::kInteger},  {"N12", c.n12},
        {"N102", FieldType::kFloat},  {"F", FieldType::kFloat},
        {"L", FieldType::kBoolean},   {"M", FieldType::kMemo}};
    // field_defs lists the fields in table order, so index i matches want[i].
    ASSERT_EQ(ds.field_defs().count(), static_cast<int>(want.size()));
    for (int i = 0; i < ds.field_defs().count(); ++i) {
      EXPECT_EQ(ds.field_defs()[i].name, want[i].first);
      EXPECT_EQ(ds.field_defs()[i].type, want[i].second)
          << want[i].first << " " << FieldTypeName(ds.field_defs()[i].type);
    }
    // The size of a C field is its width.
    EXPECT_EQ(ds.field_defs()[0].size, 7);
  }
}

TEST_F(DbfDataSetTest, TypedValuesRoundTripAsTextAndValues) {
  // Text set on a field reads back in display form. A date given as 20121108 reads as 08.11.2012,
  // 12.50 in an N 10,2 field reads as 12.5, and t in an L field reads as True.
  MakeTable(dir_.File("T.DBF"), {{"S", 'C', 7, 0},
                                 {"D", 'D', 8, 0},
                                 {"N4", 'N', 4, 0},
                                 {"N102", 'N', 10, 2},
                                 {"L", 'L', 1, 0}});
  DbfDataSet ds;
  Open(ds, "T.DBF");
  ds.Append();
  struct Case {
    const char* field;
    const char* in;
    const char* out;
  } cases[] = {
      {"S", "ABC", "ABC"},  {"D", "08.11.2012", "08.11.2012"},
      {"N4", "-12", "-12"}, {"N102", "12.50", "12.5"},
      {"L", "t", "True"},   {"D", "20121108", "08.11.2012"},
  };
  for (const Case& c : cases) {
    ds.FieldByName(c.field).SetAsString(c.in);
    EXPECT_EQ(ds.FieldByName(c.field).AsString(), c.out) << c.field;
  }
  ds.Post();
  EXPECT_EQ(ds.FieldByName("N102").AsFloat(), 12.5);
  EXPECT_TRUE(ds.FieldByName("L").AsBoolean());
  // After Post the dataset is back in browse state, and a field can only be set again after Edit.
  ds.Edit();
  // N4 is a SmallInt field, so 40000 is refused by the SmallInt range rather than by the field's
  // width. A comma is not taken as a decimal point, and 31 February is refused in both date forms.
  struct Bad {
    const char* field;
    const char* in;
    std::string message;
  } bad[] = {
      {"N4", "12x", "'12x' is not a valid integer value"},
      {"N4", "40000",
       "40000 is not a valid value for field 'N4'. The allowed range is "
       "-32768 to 32767"},
      {"N102", "1,5", "'1,5' is not a valid floating point value"},
      {"L", "yes", "'yes' is not a valid boolean value for field 'L'"},
      {"D", "31.02.2012", "'31.02.2012' is not a valid date"},
      {"D", "20120231", "'20120231' is not a valid date"},
  };
  for (const Bad& b : bad)
    EXPECT_DBF_ERROR(ds.FieldByName(b.field).SetAsString(b.in), b.message);
  // A blank date and a blank C field are null.
  ds.FieldByName("D").SetAsString("");
  ds.FieldByName("S").SetAsString("   ");
  EXPECT_TRUE(ds.FieldByName("D").IsNull());
  EXPECT_TRUE(ds.FieldByName("S").IsNull());
  EXPECT_EQ(ds.FieldByName("S").AsString(), "");
  ds.Post();
  // The offset assumes one byte after the last record: size - 1 - record_length is where that
  // record starts. Its first 16 bytes are the deletion byte, S (7 bytes) and D (8 bytes), all
  // blank.
  const std::string bytes = ReadFile(dir_.File("T.DBF"));
  // The record: deletion byte, S, D as eight blanks.
  EXPECT_EQ(bytes.substr(bytes.size() - 1 - ds.handler()->record_length(), 16),
            std::string(16, ' '));
}

TEST_F(DbfDataSetTest, TextIsConvertedToTheOemCodePageWhenAsked) {
  const std::string zhe = Cp("Ж");
  // Each mode writes its own table, so the stored byte of one run cannot be read by the other.
  for (bool translate : {true, false}) {
    const std::string name = translate ? "OEM.DBF" : "ANSI.DBF";
    MakeTable(dir_.File(name), {{"S", 'C', 3, 0}});
    DbfDataSet ds;
    ds.set_translate_ascii(translate);
    Open(ds, name);
    ds.Append();
    ds.FieldByName("S").SetAsString(zhe);
    ds.Post();
    ds.Close();
    const std::string bytes = ReadFile(dir_.File(name));
    // S is 3 wide, so its record is 4 bytes. With one more byte after it, the field's first byte
    // sits at size - 4.
    const char stored = bytes[bytes.size() - 4];
    EXPECT_EQ(static_cast<unsigned char>(stored), translate ? 0x86 : 0xC6);
    // Opening again with the same setting must give back the original text in both modes, although
    // the stored bytes differ.
    ds.Open();
    EXPECT_EQ(ds.FieldByName("S").AsString(), zhe);
  }
}

// A string field's text comes from the buffer of the state: the record as
// read while browsing (in an unshared table straight from the read-ahead
// window, in a shared one from a read by number), still that record after
// the cursor went elsewhere without taking another one, the edited or
// appended record before it is posted, the record as read again after it
// is posted. Leading and inner blanks stay, trailing ones go.
TEST_F(DbfDataSetTest, StringTextFollowsTheBufferOfTheState) {
  // ann starts with a blank and yo has two blanks inside. Both must survive the round trip, while
  // a trailing blank (as in the text set at 839) is dropped.
  const std::string ann = " " + Cp("Анна"), yo = Cp("Ёж  ё");
  MakePeople({{ann, 1}, {yo, 2}, {"C", 3}});
  // MakePeople runs once, so the unshared pass works on the table the shared pass left behind.
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "unshared" : "shared");
    DbfDataSet ds;
    ds.set_exclusive(exclusive);
    Open(ds, "PEOPLE.DBF");
    Field& name = ds.FieldByName("NAME");
    EXPECT_EQ(name.AsString(), ann);
    ds.Next();
    EXPECT_EQ(name.AsString(), yo);
    // An appended record starts blank, and Cancel returns to the record stood on before Append.
    ds.Append();
    EXPECT_EQ(name.AsString(), "");
    name.SetAsString(Cp("Новый"));
    EXPECT_EQ(name.AsString(), Cp("Новый"));
    ds.Cancel();
    EXPECT_EQ(name.AsString(), yo);
    // A failed locate leaves the cursor off the active record.
    EXPECT_FALSE(ds.Locate("NAME", {std::string("none")}, LocateOptions()));
    EXPECT_EQ(name.AsString(), yo);
    ds.Edit();
    name.SetAsString(Cp("Эх "));
    EXPECT_EQ(name.AsString(), Cp("Эх"));
    ds.Cancel();
    EXPECT_EQ(name.AsString(), yo);
    ds.Edit();
    // The posted text ends in 0 or 1 by pass, so a value left over from the shared pass cannot
    // make the unshared check pass.
    name.SetAsString(Cp("Пост") + (exclusive ? "1" : "0"));
    ds.Post();
    EXPECT_EQ(name.AsString(), Cp("Пост") + (exclusive ? "1" : "0"));
    ds.Edit();
    name.SetAsString(yo);
    ds.Post();
    ds.Next();
    EXPECT_EQ(name.AsString(), "C");
  }
}

TEST_F(DbfDataSetTest, NavigationFlagsAndTheActiveRecord) {
  MakePeople({{"A", 1}, {"B", 2}, {"C", 3}});
  DbfDataSet ds;
  Open(ds, "PEOPLE.DBF");
  auto name = [&] { return ds.FieldByName("NAME").AsString(); };
  // Right after Open the dataset is on the first record with bof set. Prior there keeps bof and
  // record A.
  EXPECT_TRUE(ds.bof());
  EXPECT_FALSE(ds.eof());
  EXPECT_EQ(name(), "A");
  ds.Prior();
  EXPECT_TRUE(ds.bof());
  EXPECT_EQ(name(), "A");
  ds.Next();
  ds.Next();
  EXPECT_EQ(name(), "C");
  EXPECT_FALSE(ds.eof());
  // Next from the last record sets eof but leaves C active. Last sets eof as well.
  ds.Next();
  EXPECT_TRUE(ds.eof());
  EXPECT_EQ(name(), "C");  // the last record stays active
  ds.Prior();
  EXPECT_EQ(name(), "B");
  ds.Last();
  EXPECT_TRUE(ds.eof());
  EXPECT_EQ(name(), "C");
  // From C, only two records lie before, so MoveBy(-5) moves by -2 and returns that count.
  EXPECT_EQ(ds.MoveBy(-5), -2);
  EXPECT_EQ(name(), "A");
  EXPECT_EQ(ds.RecordCount(), 3);

  // On an empty table both bof and eof hold, every field is null, and Delete raises.
  MakePeople({}, "EMPTY.DBF");
  DbfDataSet empty;
  Open(empty, "EMPTY.DBF");
  EXPECT_TRUE(empty.eof());
  EXPECT_TRUE(empty.bof());
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(empty.FieldByName("AGE").IsNull());
  EXPECT_DBF_ERROR(empty.Delete(),
                   "Cannot perform this operation on an empty dataset");
}

TEST_F(DbfDataSetTest, EditPostCancelAndTheirChecks) {
  MakePeople({{"A", 1}, {"B", 2}});
  DbfDataSet ds;
  Open(ds, "PEOPLE.DBF");
  // Outside Edit or Append, setting a field raises.
  EXPECT_DBF_ERROR(ds.FieldByName("NAME").SetAsString("X"),
                   "Dataset not in edit or insert mode");
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("X");
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "A");
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("Z");
  ds.Post();
  // Cancel after Append adds no record, so the list is still two names.
  ds.Append();
  ds.FieldByName("NAME").SetAsString("NEW");
  ds.Cancel();
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"Z", "B"}));
  // Moving posts a modified record.
  ds.First();
  ds.Edit();
  ds.FieldByName("AGE").SetAsInteger(7);
  ds.Next();
  ds.First();
  EXPECT_EQ(ds.FieldByName("AGE").AsInteger(), 7);
  // A read-only field raises even in Edit state. An unknown field name raises on lookup, and a
  // closed dataset raises on RecNo and RecordCount.
  ds.FieldByName("NAME").set_read_only(true);
  ds.Edit();
  EXPECT_DBF_ERROR(ds.FieldByName("NAME").SetAsString("Q"),
                   "Field 'NAME' cannot be modified");
  ds.Cancel();
  EXPECT_DBF_ERROR(ds.FieldByName("NOPE"), "Field 'NOPE' not found");
  ds.Close();
  EXPECT_DBF_ERROR(ds.RecNo(),
                   "Cannot perform this operation on a closed dataset");
  EXPECT_DBF_ERROR(ds.RecordCount(),
                   "Cannot perform this operation on a closed dataset");
}

TEST_F(DbfDataSetTest, DeleteHidesTheRecordAndMovesOn) {
  MakePeople({{"A", 1}, {"B", 2}, {"C", 3}});
  DbfDataSet ds;
  Open(ds, "PEOPLE.DBF");
  ds.Next();
  // Delete hides the record and stands on the next visible one.
  ds.Delete();  // B: on to C
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "C");
  // C has no visible record after it, so the dataset lands on A, the one visible record before it
  // (B is already hidden).
  ds.Delete();  // C, the last: back to A
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "A");
  EXPECT_EQ(Names(ds), std::vector<std::string>{"A"});
  // With use_deleted, deleted records are walked again. Record number 2 is B, which Undelete makes
  // visible for the walk with use_deleted off.
  ds.set_use_deleted(true);
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"A", "B", "C"}));
  ds.SetRecNo(2);
  ds.Undelete();
  ds.set_use_deleted(false);
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"A", "B"}));
  // Deleting the two visible records leaves the dataset empty and at eof.
  ds.First();
  ds.Delete();
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.eof());
}

TEST_F(DbfDataSetTest, BookmarksAreRecordNumbers) {
  MakePeople({{"A", 1}, {"B", 2}, {"C", 3}});
  DbfDataSet ds;
  Open(ds, "PEOPLE.DBF");
  ds.Last();
  // A bookmark is the record number, so the last of three records gives 3. A number past the table
  // raises with the table path.
  const int32_t c = ds.GetBookmark();
  EXPECT_EQ(c, 3);
  ds.First();
  ds.GotoBookmark(c);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "C");
  EXPECT_DBF_ERROR(ds.GotoBookmark(9),
                   "Record number 9 is not in table " + ds.TablePath());
  // CompareBookmarks gives -1, 0 or 1 by the order of the two numbers, and 0 compares as the
  // smallest number.
  struct Case {
    int32_t a, b;
    int want;
  } cases[] = {{0, 0, 0},  {0, 1, -1}, {1, 0, 1},
               {2, 5, -1}, {5, 2, 1},  {4, 4, 0}};
  for (const Case& k : cases)
    EXPECT_EQ(DataSet::CompareBookmarks(k.a, k.b), k.want) << k.a << k.b;
}

TEST_F(DbfDataSetTest, FindSeeksTheCurrentTag) {
  MakePeople({{"7800", 1}, {"7701", 2}, {"5000", 3}, {"7702", 4}});
  DbfDataSet ds;
  Open(ds, "PEOPLE.DBF");
  // Find needs an open index tag.
  EXPECT_DBF_ERROR(ds.Find("77", false, false),
                   "No index is assigned for Find operation");
  // CreateTag builds the tag but leaves no index file open and the cursor where it was. OpenIndex
  // then makes NAME the current tag.
  ds.CreateTag("PEOPLE.MDX", "NAME", "NAME", "", true, cursor::kSortAscending);
  EXPECT_EQ(ds.TagCount(), 0);  // the build leaves no index file open
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "7800");
  ds.OpenIndex(dir_.File("PEOPLE.MDX"), "NAME");
  // In key order the names are 5000, 7701, 7702, 7800. A partial key 77 finds 7701, the first key
  // starting with it. Exact 77 fails and goes to eof, with 7800 (last in key order) left active.
  // Near 76 lands on 7701 without a match. 9 lies past every key, so both near and plain searches
  // end at eof on 7800.
  struct Case {
    const char* key;
    bool exact, near, found, eof;
    const char* at;  // NAME of the record stood on
  } cases[] = {
      {"77", false, false, true, false, "7701"},
      {"77", true, false, false, true, "7800"},
      {"7702", true, false, true, false, "7702"},
      {"76", false, true, false, false, "7701"},
      {"9", false, true, false, true, "7800"},
      {"9", false, false, false, true, "7800"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ds.Find(c.key, c.exact, c.near), c.found) << c.key;
    EXPECT_EQ(ds.eof(), c.eof) << c.key;
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), c.at) << c.key;
  }
  // With the tag open, the walk follows key order, not record order.
  EXPECT_EQ(Names(ds),
            (std::vector<std::string>{"5000", "7701", "7702", "7800"}));
  // Set-key search: only the key's fields may be written.
  ds.SetKey();
  EXPECT_DBF_ERROR(ds.FieldByName("AGE").SetAsInteger(1),
                   "Field 'AGE' is not indexed and cannot be modified");
  ds.FieldByName("NAME").SetAsString("7702");
  EXPECT_TRUE(ds.GotoKey());
  EXPECT_EQ(ds.FieldByName("AGE").AsInteger(), 4);
  ds.SetKey();
  ds.FieldByName("NAME").SetAsString("6");
  ds.GotoNearest();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "7701");
}

TEST_F(DbfDataSetTest, OpenIndexReadsItsListSyntax) {
  MakePeople({{"B", 1}, {"A", 2}});
  {
    DbfDataSet ds;
    Open(ds, "PEOPLE.DBF");
    ds.CreateTag("ONE.MDX", "N1", "NAME", "", true, cursor::kSortAscending);
    ds.CreateTag("TWO.MDX", "N2", "AGE", "", true, cursor::kSortAscending);
    ds.CreateTag("TWO.MDX", "N3", "NAME", "", true, cursor::kSortDescending);
    ds.CreateTag("A,B.MDX", "N4", "NAME", "", false, cursor::kSortAscending);
  }
  // In the cases, commas and semicolons both separate file names, blanks and empty entries are
  // skipped, and a quoted name keeps its comma. tags counts the tags of all files opened. An empty
  // tag name leaves record order, B before A. N2 orders by AGE, and B has age 1, so B comes first.
  struct Case {
    std::string list;
    std::string tag;
    int tags;
    std::vector<std::string> order;
  } cases[] = {
      {dir_.File("ONE.MDX"), "N1", 1, {"A", "B"}},
      {"ONE.MDX, TWO.MDX", "N3", 3, {"B", "A"}},
      {" ;ONE.MDX;;TWO.MDX,", "N2", 3, {"B", "A"}},
      {"\"A,B.MDX\"", "N4", 1, {"A", "B"}},
      {"TWO.MDX", "", 2, {"B", "A"}},
  };
  for (const Case& c : cases) {
    DbfDataSet ds;
    Open(ds, "PEOPLE.DBF");
    ds.OpenIndex(c.list, c.tag);
    EXPECT_EQ(ds.TagCount(), c.tags) << c.list;
    EXPECT_EQ(Names(ds), c.order) << c.list;
  }
  DbfDataSet ds;
  Open(ds, "PEOPLE.DBF");
  ds.OpenIndex("ONE.MDX;TWO.MDX", "N2");
  // IndexDefs lists the tags file by file, so N2 is second. TagName is 1-based and gives "" past
  // the last tag.
  const std::vector<IndexDef> defs = ds.IndexDefs();
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[1].name, "N2");
  EXPECT_EQ(defs[1].fields, "AGE");
  EXPECT_EQ(ds.TagName(3), "N3");
  EXPECT_EQ(ds.TagName(4), "");
  EXPECT_FALSE(ds.TagUnique(1));
  // A file name without a directory is looked for in the database directory, and the error names
  // that full path.
  EXPECT_DBF_ERROR(ds.OpenIndex("NONE.MDX", ""),
                   "Cannot find file " + dir_.File("NONE.MDX"));
  EXPECT_DBF_ERROR(ds.SetIndexName("NOTAG"), "Cannot find index tag NOTAG");
  ds.SetIndexFiles({"ONE.MDX"});
  // Naming one file twice in a single call raises.
  EXPECT_DBF_ERROR(ds.SetIndexFiles({"ONE.MDX", "ONE.MDX"}),
                   "Index file " + dir_.File("ONE.MDX") + " already open");
}

TEST_F(DbfDataSetTest, DatabaseNameGoesThroughTheAliasList) {
  TempDir config;
  const std::string data = dir_.path();
  // The config file holds DATA=<dir> in its Alias section. Load reads it from the directory given
  // and puts Default Directory first in the list.
  platform::IniFile(config.File("dbalias.cfg"))
      .WriteString("Alias", "DATA", data);
  AliasList& aliases = AliasList::Instance();
  aliases.Load(config.path());
  EXPECT_EQ(aliases.lines(),
            (std::vector<std::string>{"Default Directory", "DATA=" + data}));
  MakePeople({{"A", 1}});
  DbfDataSet ds;
  // The lookup of "data" finds the alias DATA regardless of case, and the table name is given .DBF
  // when it has no extension.
  ds.SetDatabaseName("data");
  ds.SetTableName("PEOPLE");
  ds.Open();
  EXPECT_EQ(ds.table_name(), "PEOPLE.DBF");
  EXPECT_EQ(ds.TablePath(), data + "/PEOPLE.DBF");
  DbfDataSet other;
  // A trailing backslash is dropped from the database name. A name that is not an alias is added
  // to the list as NAME=NAME, and setting it again adds no second line.
  other.SetDatabaseName("C:\\DATA\\");
  EXPECT_EQ(other.database_name(), "C:\\DATA");
  other.SetDatabaseName("X");
  other.SetDatabaseName("C:\\DATA\\");
  EXPECT_EQ(std::count(aliases.lines().begin(), aliases.lines().end(),
                       "C:\\DATA=C:\\DATA"),
            1);
  EXPECT_EQ(std::count(aliases.lines().begin(), aliases.lines().end(), "X=X"),
            1);
  EXPECT_DBF_ERROR(ds.SetDatabaseName("Y"),
                   "Cannot perform this operation on an open dataset");
  DbfDataSet missing;
  EXPECT_DBF_ERROR(missing.Open(), "Table name missing");
  missing.SetTableName(dir_.File("NONE.DBF"));
  EXPECT_DBF_ERROR(missing.Open(), "Cannot find file " + dir_.File("NONE.DBF"));
  // Loading from a directory with no config file leaves only the first line.
  aliases.Load(config.path() + "/absent");
  EXPECT_EQ(aliases.lines().size(), 1u);
}

TEST_F(DbfDataSetTest, FiltersByExpressionAndByEvent) {
  MakePeople({{"A", 10}, {"B", 20}, {"C", 30}, {"D", 40}});
  DbfDataSet ds;
  // The filter is set before Open and applies from the first walk: ages 10 and below 15 drop A.
  ds.SetFilter("AGE > 15");
  ds.SetFiltered(true);
  Open(ds, "PEOPLE.DBF");
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"B", "C", "D"}));
  // The event runs with the dataset in kFilter state. A record must pass both the expression and
  // the event: AGE < 35 keeps A, B and C, and the event drops C.
  ds.on_filter_record = [](DataSet& d) {
    EXPECT_EQ(d.state(), DataSetState::kFilter);
    return d.FieldByName("NAME").AsString() != "C";
  };
  ds.SetFilter("AGE < 35");
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"A", "B"}));
  // Turning filtering off drops both the expression and the event.
  ds.SetFiltered(false);
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(DbfDataSetTest, RangesLocateLookupAndMasterDetail) {
  MakePeople({{"A", 1}, {"B", 2}, {"C", 3}});
  MakeTable(dir_.File("ORDERS.DBF"),
            {{"NAME", 'C', 10, 0}, {"ITEM", 'C', 5, 0}});
  {
    // The block closes this dataset, which appends four orders with B twice and then builds the
    // NAME tag that the later dataset opens.
    DbfDataSet orders;
    Open(orders, "ORDERS.DBF");
    for (auto [n, item] : std::vector<std::pair<const char*, const char*>>{
             {"B", "b1"}, {"A", "a1"}, {"B", "b2"}, {"C", "c1"}}) {
      orders.Append();
      orders.FieldByName("NAME").SetAsString(n);
      orders.FieldByName("ITEM").SetAsString(item);
      orders.Post();
    }
    orders.CreateTag("ORDERS.MDX", "NAME", "NAME", "", true,
                     cursor::kSortAscending);
  }
  DbfDataSet people;
  Open(people, "PEOPLE.DBF");
  // Locate with default options matches case exactly, so "c" is only found with case_insensitive.
  EXPECT_TRUE(people.Locate("NAME", {"B"}, {}));
  EXPECT_EQ(people.FieldByName("AGE").AsInteger(), 2);
  EXPECT_FALSE(people.Locate("NAME", {"Q"}, {}));
  EXPECT_TRUE(people.Locate("NAME", {"c"}, {.case_insensitive = true}));
  people.First();
  // Lookup returns the named fields as text, in the order the ;-separated list gives, and leaves
  // the cursor on A.
  const auto found = people.Lookup("NAME", {"C"}, "AGE;NAME");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (std::vector<std::string>{"3", "C"}));
  EXPECT_EQ(people.FieldByName("NAME").AsString(), "A");  // not moved
  EXPECT_FALSE(people.Lookup("NAME", {"Q"}, "AGE").has_value());

  DbfDataSet orders;
  Open(orders, "ORDERS.DBF");
  orders.OpenIndex("ORDERS.MDX", "NAME");
  auto items = [&] {
    std::vector<std::string> out;
    for (orders.First(); !orders.eof(); orders.Next())
      out.push_back(orders.FieldByName("ITEM").AsString());
    return out;
  };
  // The range is inclusive at both ends and follows the NAME tag: B, B and C.
  orders.SetRange("B", "C");
  EXPECT_EQ(items(), (std::vector<std::string>{"b1", "b2", "c1"}));
  orders.CancelRange();
  EXPECT_EQ(items().size(), 4u);

  // Master fields are set before the source. The detail then shows only the orders whose NAME
  // matches the master's current record, following the master as it moves.
  orders.SetMasterFields("NAME");
  orders.SetMasterSource(&people);
  people.First();
  EXPECT_EQ(items(), std::vector<std::string>{"a1"});
  people.Next();
  EXPECT_EQ(items(), (std::vector<std::string>{"b1", "b2"}));
  // Making the detail the master of its own master raises.
  EXPECT_DBF_ERROR(people.SetMasterDataSet(&orders),
                   "Circular datalinks are not allowed");
  orders.SetMasterSource(nullptr);
  // A master source needs an open tag on the detail, and the master fields must match the tag's
  // key: NAME;ITEM is refused for a tag on NAME alone.
  orders.SetIndexName("");
  EXPECT_DBF_ERROR(orders.SetMasterSource(&people),
                   "Master/Detail relation failed, no index open for "
                   "ORDERS.DBF");
  orders.SetMasterSource(nullptr);
  orders.SetIndexName("NAME");
  orders.SetMasterFields("NAME;ITEM");
  EXPECT_DBF_ERROR(orders.SetMasterSource(&people),
                   "Master/Detail relation failed, field missmatch for "
                   "ORDERS.DBF");
}

TEST_F(DbfDataSetTest, BusyWhileBuildingATag) {
  MakePeople({{"A", 1}, {"B", 2}});
  DbfDataSet ds;
  Open(ds, "PEOPLE.DBF");
  std::vector<std::string> errors;
  int reports = 0;
  test_support::RecordingProgress progress;
  // The sink's callback runs during the build, so it sees the dataset busy and has every
  // navigation raise. The errors are collected rather than thrown out of the build.
  progress.on_report = [&] {
    ++reports;
    EXPECT_EQ(ds.busy(), DbfDataSet::kBuildingIndex);
    try {
      ds.Next();
    } catch (const core::DbfError& e) {
      errors.push_back(e.what());
    }
  };
  ds.on_status = &progress;
  ds.CreateTag("PEOPLE.MDX", "NAME", "NAME", "", true, cursor::kSortAscending);
  EXPECT_GT(reports, 0);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "Table is busy building an index");
  // After the build the dataset is idle again.
  EXPECT_EQ(ds.busy(), DbfDataSet::kIdle);
  // A failed build also leaves the dataset usable, at its first record.
  ds.on_status = nullptr;
  // Last moves off the first record, so reading A afterwards shows that the failed build, with its
  // empty tag name, put the cursor back at the first record.
  ds.Last();
  EXPECT_DBF_ERROR(ds.CreateTag("PEOPLE.MDX", "", "NAME", "", true, 0),
                   "Cannot find index tag ");
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "A");
}

TEST_F(DbfDataSetTest, BlobStreams) {
  MakeTable(dir_.File("MEMO.DBF"), {{"ID", 'C', 2, 0}, {"M", 'M', 10, 0}});
  DbfDataSet ds;
  Open(ds, "MEMO.DBF");
  ds.Append();
  ds.FieldByName("M").SetAsString(Cp("Жизнь 1234"));
  ds.Post();
  EXPECT_EQ(ds.FieldByName("M").AsString(), Cp("Жизнь 1234"));
  Field& m = ds.FieldByName("M");
  // A write stream needs Edit or Append state, like a field.
  EXPECT_DBF_ERROR(ds.CreateBlobStream(m, BlobStreamMode::kWrite),
                   "Dataset not in edit or insert mode");
  {
    auto s = ds.CreateBlobStream(m, BlobStreamMode::kRead);
    // The stream size is the byte length of the stored memo text, 10 here. Seeking 4 back from the
    // end reads the digits, and a read at the end returns 0.
    EXPECT_EQ(s->size(), 10);
    char buf[4];
    s->Seek(-4, DbfBlobStream::kFromEnd);
    EXPECT_EQ(s->Read(buf, sizeof buf), 4u);
    EXPECT_EQ(std::string(buf, 4), "1234");
    EXPECT_EQ(s->Read(buf, sizeof buf), 0u);
  }
  ds.Edit();
  {
    // Writing abc from the start leaves the memo as exactly abc. The stream is destroyed at the
    // end of the block, before Post.
    auto s = ds.CreateBlobStream(m, BlobStreamMode::kReadWrite);
    EXPECT_EQ(s->Write("abc", 3), 3u);
  }
  ds.Post();
  EXPECT_EQ(ds.FieldByName("M").AsString(), "abc");
  // Reopening reads the memo back from the file, showing that the write was stored.
  ds.Close();
  ds.Open();
  EXPECT_EQ(ds.FieldByName("M").AsString(), "abc");
}

TEST_F(DbfDataSetTest, PackAndZap) {
  MakePeople({{"A", 1}, {"B", 2}, {"C", 3}});
  DbfDataSet ds;
  // The dataset is opened exclusive, and Pack and Zap run on it.
  ds.set_exclusive(true);
  Open(ds, "PEOPLE.DBF");
  ds.CreateTag("PEOPLE.MDX", "NAME", "NAME", "", true, cursor::kSortDescending);
  ds.OpenIndex("PEOPLE.MDX", "NAME");
  ds.Locate("NAME", {"B"}, {});
  ds.Delete();
  // Pack removes the deleted B and keeps NAME as the current tag, so the walk follows the
  // descending tag: C, then A. Zap then removes every record.
  ds.Pack();
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.index_name(), "NAME");
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"C", "A"}));
  ds.Zap();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(ds.RecordCount(), 0);
}

}  // namespace
}  // namespace vpdir::tables
