// DbfHandler::Locate: finds the first record whose fields hold given
// values, by a seek in a tag whose key begins with those fields when there
// is one, else by a scan.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scope_exit.h"
#include "core/user_routines.h"
#include "cursor/dbf_handler.h"
#include "cursor/handler_scopes.h"
#include "text/codepage.h"

namespace vpdir::cursor {
namespace {

// Turns a field list or key expression into upper-case names, each ending in ';': spaces are
// dropped and '+' or '-' end a name, so "name + city" becomes "NAME;CITY;". The closing ';' keeps
// "NAME;" from matching a key that starts with "NAMEX".
std::string FieldList(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == ' ') continue;
    out += (ch == '+' || ch == '-') ? ';' : ch;
  }
  return text::UpperAnsi(out) + ";";
}

}  // namespace

bool DbfHandler::Locate(const std::string& fields,
                        const std::vector<std::optional<std::string>>& values,
                        int32_t start, bool partial, bool case_insensitive) {
  // The wanted values go into the record buffer, where the tag's key and StringGet read them
  // below.
  GetRec(core::kNavTop);
  if (record_count() == 0) return false;
  FieldsFromValues(record(), fields, values);

  std::vector<int> numbers;
  {
    size_t b = 0;
    // The test is <= so that the text after the last ';' is taken too. Empty names, such as after
    // a trailing ';', are skipped.
    while (b <= fields.size()) {
      size_t e = fields.find(';', b);
      if (e == std::string::npos) e = fields.size();
      const std::string name =
          core::Trim(std::string_view(fields).substr(b, e - b));
      if (!name.empty()) {
        const int n = FieldNo(name);
        if (n == 0) FieldPtr(name);  // "There is no field name %s"
        numbers.push_back(n);
      }
      b = e + 1;
    }
  }
  if (numbers.empty()) return false;
  const std::string wanted_list = FieldList(fields);

  // A positive start always scans from that record; only a search from the top may seek.
  if (start <= 0) {
    std::vector<index::IndexTag*> candidates;
    if (order_) candidates.push_back(order_);
    for (int p = 1;; ++p) {
      index::IndexTag* t = TagByPosition(p);
      if (t == nullptr) break;
      // After the current order, only tags without a FOR condition are tried, since such a tag may
      // leave out the record sought.
      if (t != order_ && !t->has_for()) candidates.push_back(t);
    }
    for (index::IndexTag* tag : candidates) {
      const std::string text =
          tag->key_expr() ? tag->key_expr()->Text() : tag->key_expression();
      const std::string list = FieldList(text);
      // The tag fits when its field list begins with the wanted one: "NAME;" fits a key
      // "NAME;CITY;".
      if (list.compare(0, wanted_list.size(), wanted_list) != 0) continue;
      index::IndexEntry key;
      tag->EvaluateKey(&key);
      bool exact = !partial;
      if (key.kind() == core::VariantKind::kCharacter) {
        // A key of more fields than asked for: only the asked fields' part
        // of it must match.
        if (list.size() > wanted_list.size()) {
          size_t width = 0;
          for (int n : numbers) width += static_cast<size_t>(FieldLen(n));
          // For example, asked fields of widths 10 and 5 cut a longer character key to 15
          // characters, and the seek becomes inexact.
          if (width < key.length()) key.SetLength(width);
          exact = false;
        }
        if (partial) key.TrimText();
      }
      index::IndexTag* saved_order = order_;
      const bool saved_exact = exact_match();
      const bool saved_soft = soft_seek_;
      set_exact_match(exact);
      soft_seek_ = false;
      order_ = tag;
      // This puts back the order, exact match and soft seek even when FindKey throws. Run does it
      // early so the checks below see the restored order.
      core::ScopeExit restore([&] {
        order_ = saved_order;
        set_exact_match(saved_exact);
        soft_seek_ = saved_soft;
      });
      const bool result = FindKey(key);
      restore.Run();
      // When the seeking tag is not the order, its tree is dropped, and the position in the order
      // is worked out again.
      if (order_ != tag) {
        tag->DiscardTree();
        if (order_ && recno() > 0) RecomputeOffOrder();
      }
      if (!result) {
        // Not found: EOF, as a failed find leaves the table.
        set_eof(true);
      }
      return result;
    }
  }

  // A scan in physical order (or within the order's range).
  std::vector<std::string> wanted;
  for (int n : numbers) {
    std::string w = StringGet(n);
    if (case_insensitive) w = text::UpperAnsi(w);
    wanted.push_back(std::move(w));
  }
  if (partial) {
    std::string& last = wanted.back();
    while (!last.empty() && last.back() == ' ') last.pop_back();
  }
  bool found = false;
  InScanOrder([&] {
    // A start inside the table begins at the record after it; any other start begins at the top.
    if (start > 0 && static_cast<uint32_t>(start) <= record_count()) {
      GetRec(start);
      GetRec(core::kNavNext);
    } else {
      GetRec(core::kNavTop);
    }
    while (!eof() && !bof()) {
      bool match = true;
      for (size_t i = 0; i < numbers.size() && match; ++i) {
        std::string v = StringGet(numbers[i]);
        if (case_insensitive) v = text::UpperAnsi(v);
        // Only the last field is compared as a prefix, and its wanted value has lost its trailing
        // blanks.
        if (partial && i + 1 == numbers.size())
          match = v.compare(0, wanted[i].size(), wanted[i]) == 0;
        else
          match = v == wanted[i];
      }
      if (match) {
        found = true;
        break;
      }
      GetRec(core::kNavNext);
    }
  });
  // Reads the found record again once the scan's order and cache have been put back.
  if (found) GetRec(recno());
  return found;
}

}  // namespace vpdir::cursor
