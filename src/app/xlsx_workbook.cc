#include "app/xlsx_workbook.h"

#include <libxml/xmlreader.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "platform/file.h"
#include "text/codepage.h"

namespace vpdir::app {
namespace {

constexpr int kMaxRow = 1048576;
constexpr int kMaxColumn = 16384;
constexpr size_t kReadBlock = 64 * 1024;
// A part's declared size is trusted for the first allocation only up to
// here; beyond it the text grows as the bytes actually arrive.
constexpr uint64_t kMaxReserve = uint64_t{16} << 20;

// --- The package. ---

struct ZipDiscard {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
using Zip = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// A part of the package read whole; nullopt when it is missing,
// encrypted, damaged (a bad CRC shows as a read error) or larger than
// kMaxXlsxPartSize. Part names are matched in any letter case, as the
// format's part names are.
std::optional<std::string> ReadPart(zip_t* zip, const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(zip, name.c_str(), ZIP_FL_NOCASE, &st) != 0) return std::nullopt;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
      st.encryption_method != ZIP_EM_NONE) {
    return std::nullopt;
  }
  if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > kMaxXlsxPartSize) {
    return std::nullopt;
  }
  std::unique_ptr<zip_file_t, ZipFileClose> file(
      zip_fopen(zip, name.c_str(), ZIP_FL_NOCASE));
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  if ((st.valid & ZIP_STAT_SIZE) != 0) {
    bytes.reserve(static_cast<size_t>(std::min(st.size, kMaxReserve)));
  }
  char block[kReadBlock];
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), block, sizeof block);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (bytes.size() + static_cast<uint64_t>(n) > kMaxXlsxPartSize) {
      return std::nullopt;
    }
    bytes.append(block, static_cast<size_t>(n));
  }
  return bytes;
}

// The directory part of a part name, with its trailing '/' ("xl/" for
// "xl/workbook.xml", "" at the root).
std::string PartDirectory(std::string_view part) {
  const size_t slash = part.rfind('/');
  return slash == std::string_view::npos
             ? ""
             : std::string(part.substr(0, slash + 1));
}

// The relationships part of a part: "xl/_rels/workbook.xml.rels" for
// "xl/workbook.xml", "_rels/.rels" for the package ("").
std::string RelsPartOf(std::string_view part) {
  const std::string dir = PartDirectory(part);
  return dir + "_rels/" + std::string(part.substr(dir.size())) + ".rels";
}

// A relationship's target resolved against the directory of its source
// part: "/xl/x.xml" is absolute, "worksheets/s.xml" and "../x.xml"
// relative. Empty when it climbs above the package's root.
std::string ResolveTarget(std::string_view source_dir,
                          std::string_view target) {
  std::string joined = !target.empty() && target[0] == '/'
                           ? std::string(target.substr(1))
                           : std::string(source_dir) + std::string(target);
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string segment = joined.substr(start, end - start);
    if (segment == "..") {
      if (segments.empty()) return "";
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

// --- XML. ---

// A pull reader over a part's text. The parser fetches nothing from the
// network and substitutes no entities declared in the document.
class Xml {
 public:
  explicit Xml(const std::string& bytes)
      : reader_(xmlReaderForMemory(
            bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {}
  ~Xml() {
    if (reader_ != nullptr) xmlFreeTextReader(reader_);
  }
  Xml(const Xml&) = delete;
  Xml& operator=(const Xml&) = delete;

  // Moves to the next node; false at the end of the document or on an
  // error (failed() tells them apart).
  bool Next() {
    if (reader_ == nullptr || failed_) return false;
    const int r = xmlTextReaderRead(reader_);
    if (r < 0) failed_ = true;
    return r == 1;
  }
  bool failed() const { return failed_ || reader_ == nullptr; }

  bool IsStart(std::string_view local_name) const {
    return xmlTextReaderNodeType(reader_) == XML_READER_TYPE_ELEMENT &&
           LocalName() == local_name;
  }
  bool IsEnd(std::string_view local_name) const {
    return xmlTextReaderNodeType(reader_) == XML_READER_TYPE_END_ELEMENT &&
           LocalName() == local_name;
  }
  bool IsEmptyElement() const {
    return xmlTextReaderIsEmptyElement(reader_) == 1;
  }
  int Depth() const { return xmlTextReaderDepth(reader_); }

  // The attribute of the current element with this local name (any
  // namespace), or nullopt.
  std::optional<std::string> Attribute(std::string_view local_name) {
    std::optional<std::string> value;
    if (xmlTextReaderMoveToFirstAttribute(reader_) != 1) return value;
    do {
      if (LocalName() == local_name) {
        const xmlChar* v = xmlTextReaderConstValue(reader_);
        value = v == nullptr ? "" : reinterpret_cast<const char*>(v);
        break;
      }
    } while (xmlTextReaderMoveToNextAttribute(reader_) == 1);
    xmlTextReaderMoveToElement(reader_);
    return value;
  }

  // The text of the current element and its descendants (UTF-8),
  // leaving out the phonetic runs <rPh> of East Asian text; the reader
  // ends on the element's end.
  std::string Text() {
    std::string text;
    if (IsEmptyElement()) return text;
    const int depth = Depth();
    while (Next()) {
      const int type = xmlTextReaderNodeType(reader_);
      if (type == XML_READER_TYPE_END_ELEMENT && Depth() == depth) break;
      if (type == XML_READER_TYPE_ELEMENT && LocalName() == "rPh") {
        if (!IsEmptyElement()) SkipToEnd();
        continue;
      }
      if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
          type == XML_READER_TYPE_WHITESPACE ||
          type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
        const xmlChar* v = xmlTextReaderConstValue(reader_);
        if (v != nullptr) text += reinterpret_cast<const char*>(v);
      }
    }
    return text;
  }

 private:
  std::string_view LocalName() const {
    const xmlChar* name = xmlTextReaderConstLocalName(reader_);
    return name == nullptr ? std::string_view()
                           : reinterpret_cast<const char*>(name);
  }
  // From an element's start to its end.
  void SkipToEnd() {
    const int depth = Depth();
    while (Next()) {
      if (xmlTextReaderNodeType(reader_) == XML_READER_TYPE_END_ELEMENT &&
          Depth() == depth) {
        return;
      }
    }
  }

  xmlTextReaderPtr reader_;
  bool failed_ = false;
};

// A relationship of a part: its type and resolved target.
struct Relationship {
  std::string type;
  std::string target;
};

// The relationships of `part` by id; nullopt when the part is there but
// cannot be parsed, an empty map when it is missing.
std::optional<std::map<std::string, Relationship>> ReadRelationships(
    zip_t* zip, const std::string& part) {
  std::map<std::string, Relationship> rels;
  const std::optional<std::string> bytes = ReadPart(zip, RelsPartOf(part));
  if (!bytes) return rels;
  const std::string dir = PartDirectory(part);
  Xml xml(*bytes);
  while (xml.Next()) {
    if (!xml.IsStart("Relationship")) continue;
    if (xml.Attribute("TargetMode").value_or("") == "External") continue;
    const std::optional<std::string> id = xml.Attribute("Id");
    const std::optional<std::string> target = xml.Attribute("Target");
    if (!id || !target) continue;
    rels[*id] = {xml.Attribute("Type").value_or(""),
                 ResolveTarget(dir, *target)};
  }
  if (xml.failed()) return std::nullopt;
  return rels;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.substr(text.size() - tail.size()) == tail;
}

// The target of the first relationship whose type ends with `type_tail`
// ("/officeDocument", "/sharedStrings", "/styles"), or "".
std::string TargetOfType(const std::map<std::string, Relationship>& rels,
                         std::string_view type_tail) {
  for (const auto& [id, rel] : rels) {
    if (EndsWith(rel.type, type_tail)) return rel.target;
  }
  return "";
}

// --- Numbers and dates. ---

// What a cell's number format shows.
enum class NumberKind : uint8_t { kNumber, kDate, kTime, kDateTime };

// The built-in formats that show dates and times (by id).
NumberKind BuiltInKind(int id) {
  if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) ||
      (id >= 34 && id <= 36) || (id >= 50 && id <= 58)) {
    return id == 22 ? NumberKind::kDateTime : NumberKind::kDate;
  }
  if ((id >= 18 && id <= 21) || id == 32 || id == 33 ||
      (id >= 45 && id <= 47)) {
    return NumberKind::kTime;
  }
  return NumberKind::kNumber;
}

// The kind of a custom format code: its date and time letters outside
// quoted text, escaped characters and [bracketed] parts (colours, locale
// tags, conditions).
NumberKind CodeKind(std::string_view code) {
  bool date = false, time = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      // [h], [mm], [ss]: elapsed time.
      if (!inside.empty() &&
          (inside[0] == 'h' || inside[0] == 'H' || inside[0] == 'm' ||
           inside[0] == 'M' || inside[0] == 's' || inside[0] == 'S')) {
        time = true;
      }
      i = close;
    } else if (c == ';') {
      break;  // the first section decides
    } else {
      switch (c) {
        case 'd':
        case 'D':
        case 'y':
        case 'Y':
          date = true;
          break;
        case 'h':
        case 'H':
        case 's':
        case 'S':
          time = true;
          break;
        case 'm':
        case 'M':
          date = true;  // month, or minutes beside h or s
          break;
        default:
          break;
      }
    }
  }
  if (date && time) return NumberKind::kDateTime;
  // "mm:ss" has no day or year: minutes, not months.
  if (time) return NumberKind::kTime;
  return date ? NumberKind::kDate : NumberKind::kNumber;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int* year, int* month, int* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

// A serial date number as the program's texts: dd.mm.yyyy, hh:mm:ss or
// both. The 1900 system counts the year 1900 as a leap year, as the
// spreadsheets that made it did: serial 60 is 29.02.1900.
std::string SerialDateText(double serial, NumberKind kind, bool date1904) {
  // Beyond 31.12.9999 or before the epoch the number is shown as a number.
  if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) {
    return WorkbookNumberText(serial);
  }
  int64_t whole = static_cast<int64_t>(std::floor(serial));
  int64_t seconds =
      std::llround((serial - static_cast<double>(whole)) * 86400.0);
  if (seconds >= 86400) {
    ++whole;
    seconds -= 86400;
  }
  std::string text;
  if (kind != NumberKind::kTime) {
    int year = 1900, month = 2, day = 29;
    if (date1904 || whole != 60) {
      // Days from 1970-01-01 of serial 0: 1904-01-01, or 1899-12-30 (the
      // leap-day error shifts the serials below 60 by one).
      int64_t days = date1904 ? whole - 24107 : whole - 25569;
      if (!date1904 && whole < 60) ++days;
      CivilFromDays(days, &year, &month, &day);
    }
    text = core::Format("%02d.%02d.%04d", day, month, year);
  }
  if (kind != NumberKind::kDate) {
    if (!text.empty()) text += ' ';
    text += core::Format("%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                         static_cast<int>(seconds / 60 % 60),
                         static_cast<int>(seconds % 60));
  }
  return text;
}

std::optional<double> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '+')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<int> ParseIndex(std::string_view text) {
  int value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

// An ISO 8601 date or date-time (the cell type "d") as the program's
// text: dd.mm.yyyy, with " hh:mm:ss" when it has a time.
std::string IsoDateText(std::string_view iso) {
  if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') {
    return text::Utf8ToCp1251(iso);
  }
  std::string text = std::string(iso.substr(8, 2)) + "." +
                     std::string(iso.substr(5, 2)) + "." +
                     std::string(iso.substr(0, 4));
  if (iso.size() >= 19 && iso[10] == 'T') {
    text += " " + std::string(iso.substr(11, 8));
  }
  return text;
}

// "B12" -> row 12, column 2; false unless both are within the limits.
bool ParseCellReference(std::string_view ref, int* row, int* column) {
  size_t i = 0;
  int c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') ||
                            (ref[i] >= 'a' && ref[i] <= 'z'))) {
    c = c * 26 + ((ref[i] | 0x20) - 'a' + 1);
    if (c > kMaxColumn) return false;
    ++i;
  }
  const std::optional<int> r = ParseIndex(ref.substr(i));
  if (c < 1 || !r || *r < 1 || *r > kMaxRow) return false;
  *row = *r;
  *column = c;
  return true;
}

uint64_t CellKey(int row, int column) {
  return static_cast<uint64_t>(row) * (kMaxColumn + 1) +
         static_cast<uint64_t>(column);
}

class XlsxWorkbook : public Workbook {
 public:
  // Reads the workbook part, its relationships, the shared strings and
  // the styles; false when any of them is damaged.
  bool Load(const std::string& file_name) {
    int error = 0;
    zip_.reset(zip_open(platform::NativeName(file_name).c_str(),
                        ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (zip_ == nullptr) return false;
    const std::optional<std::map<std::string, Relationship>> package =
        ReadRelationships(zip_.get(), "");
    if (!package) return false;
    std::string workbook = TargetOfType(*package, "/officeDocument");
    if (workbook.empty()) workbook = "xl/workbook.xml";
    const std::optional<std::map<std::string, Relationship>> rels =
        ReadRelationships(zip_.get(), workbook);
    if (!rels || !LoadSheetList(workbook, *rels)) return false;
    const std::string strings = TargetOfType(*rels, "/sharedStrings");
    if (!strings.empty() && !LoadSharedStrings(strings)) return false;
    const std::string styles = TargetOfType(*rels, "/styles");
    return styles.empty() || LoadStyles(styles);
  }

  int sheet_count() const override {
    return static_cast<int>(sheet_parts_.size());
  }

  bool SelectSheet(int index) override {
    cells_.clear();
    selected_ = false;
    if (index < 0 || index >= sheet_count()) return false;
    selected_ = LoadSheet(sheet_parts_[index]);
    if (!selected_) cells_.clear();
    return selected_;
  }

  std::string CellText(int row, int column) const override {
    if (!selected_ || row < 1 || row > kMaxRow || column < 1 ||
        column > kMaxColumn) {
      return "";
    }
    const auto it = cells_.find(CellKey(row, column));
    return it == cells_.end() ? "" : it->second;
  }

 private:
  bool LoadSheetList(const std::string& workbook,
                     const std::map<std::string, Relationship>& rels) {
    const std::optional<std::string> bytes = ReadPart(zip_.get(), workbook);
    if (!bytes) return false;
    Xml xml(*bytes);
    while (xml.Next()) {
      if (xml.IsStart("workbookPr")) {
        const std::string v = xml.Attribute("date1904").value_or("0");
        date1904_ = v == "1" || v == "true";
      } else if (xml.IsStart("sheet")) {
        // A sheet whose part is not named gets none: selecting it fails.
        const auto rel = rels.find(xml.Attribute("id").value_or(""));
        sheet_parts_.push_back(rel == rels.end() ? "" : rel->second.target);
      }
    }
    return !xml.failed();
  }

  bool LoadSharedStrings(const std::string& part) {
    const std::optional<std::string> bytes = ReadPart(zip_.get(), part);
    if (!bytes) return false;
    Xml xml(*bytes);
    while (xml.Next()) {
      if (xml.IsStart("si")) strings_.push_back(text::Utf8ToCp1251(xml.Text()));
    }
    return !xml.failed();
  }

  bool LoadStyles(const std::string& part) {
    const std::optional<std::string> bytes = ReadPart(zip_.get(), part);
    if (!bytes) return false;
    std::map<int, NumberKind> custom;
    bool in_cell_xfs = false;
    Xml xml(*bytes);
    while (xml.Next()) {
      if (xml.IsStart("numFmt")) {
        const std::optional<int> id =
            ParseIndex(xml.Attribute("numFmtId").value_or(""));
        if (id)
          custom[*id] = CodeKind(xml.Attribute("formatCode").value_or(""));
      } else if (xml.IsStart("cellXfs")) {
        in_cell_xfs = !xml.IsEmptyElement();
      } else if (xml.IsEnd("cellXfs")) {
        in_cell_xfs = false;
      } else if (in_cell_xfs && xml.IsStart("xf")) {
        const int id =
            ParseIndex(xml.Attribute("numFmtId").value_or("0")).value_or(0);
        const auto it = custom.find(id);
        xf_kinds_.push_back(it != custom.end() ? it->second : BuiltInKind(id));
      }
    }
    return !xml.failed();
  }

  NumberKind KindOfStyle(const std::optional<std::string>& s) const {
    if (!s) return NumberKind::kNumber;
    const std::optional<int> i = ParseIndex(*s);
    if (!i || *i >= static_cast<int>(xf_kinds_.size())) {
      return NumberKind::kNumber;
    }
    return xf_kinds_[*i];
  }

  bool LoadSheet(const std::string& part) {
    if (part.empty()) return false;
    const std::optional<std::string> bytes = ReadPart(zip_.get(), part);
    if (!bytes) return false;
    Xml xml(*bytes);
    int row = 0;
    int column = 0;
    while (xml.Next()) {
      if (xml.IsStart("row")) {
        const std::optional<std::string> r = xml.Attribute("r");
        if (r) {
          const std::optional<int> n = ParseIndex(*r);
          if (!n || *n < 1 || *n > kMaxRow) return false;
          row = *n;
        } else if (++row > kMaxRow) {
          return false;
        }
        column = 0;
      } else if (xml.IsStart("c")) {
        if (row == 0) return false;  // a cell outside any row
        const std::optional<std::string> ref = xml.Attribute("r");
        if (ref) {
          int ref_row = 0;
          if (!ParseCellReference(*ref, &ref_row, &column) || ref_row != row) {
            return false;
          }
        } else if (++column > kMaxColumn) {
          return false;
        }
        std::optional<std::string> value;
        if (!ReadCell(xml, &value)) return false;
        if (value && !value->empty()) cells_[CellKey(row, column)] = *value;
      }
    }
    return !xml.failed();
  }

  // The value of the cell element the reader is on, as Windows-1251
  // text; false when it is damaged (a shared string that is not there, a
  // number that does not read).
  bool ReadCell(Xml& xml, std::optional<std::string>* out) {
    const std::string type = xml.Attribute("t").value_or("n");
    const NumberKind kind = KindOfStyle(xml.Attribute("s"));
    if (xml.IsEmptyElement()) return true;
    std::optional<std::string> v;
    std::string inline_text;
    bool has_inline = false;
    const int depth = xml.Depth();
    while (xml.Next()) {
      if (xml.IsEnd("c") && xml.Depth() == depth) break;
      if (xml.IsStart("v")) {
        v = xml.Text();
      } else if (xml.IsStart("is")) {
        inline_text = xml.Text();
        has_inline = true;
      } else if (xml.IsStart("f") && !xml.IsEmptyElement()) {
        xml.Text();  // the formula; its result is in <v>
      }
    }
    if (xml.failed()) return false;
    if (type == "inlineStr") {
      if (has_inline) *out = text::Utf8ToCp1251(inline_text);
      return true;
    }
    if (!v) return true;
    if (type == "s") {
      const std::optional<int> i = ParseIndex(*v);
      if (!i || *i >= static_cast<int>(strings_.size())) return false;
      *out = strings_[*i];
    } else if (type == "str") {
      *out = text::Utf8ToCp1251(*v);
    } else if (type == "b") {
      *out = *v == "1" || *v == "true" ? "1" : "0";
    } else if (type == "e") {
      // An error value (#N/A, #DIV/0!) holds no data.
    } else if (type == "d") {
      *out = IsoDateText(*v);
    } else {
      const std::optional<double> number = ParseNumber(*v);
      if (!number) return false;
      *out = kind == NumberKind::kNumber
                 ? WorkbookNumberText(*number)
                 : SerialDateText(*number, kind, date1904_);
    }
    return true;
  }

  Zip zip_;
  std::vector<std::string> sheet_parts_;  // in the workbook's order
  std::vector<std::string> strings_;      // shared strings, Windows-1251
  std::vector<NumberKind> xf_kinds_;      // by cell style index
  bool date1904_ = false;
  // The active sheet's non-empty cells by CellKey.
  std::unordered_map<uint64_t, std::string> cells_;
  bool selected_ = false;
};

}  // namespace

std::unique_ptr<Workbook> OpenXlsxWorkbook(const std::string& file_name) {
  auto book = std::make_unique<XlsxWorkbook>();
  if (!book->Load(file_name)) return nullptr;
  return book;
}

}  // namespace vpdir::app
