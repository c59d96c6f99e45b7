/*
 * Runs the main window of the water-user directory over work area 1 of the table layer and the
 * shared AppState. StartUp reads the settings, imports when needed, opens INN.DBF with tag IND,
 * restores the last filter and calls FillList. FillList turns each record that passes the filters
 * into a 620-character line in state_.lines; ShowList mirrors those lines into the list box, and
 * ShowDetails reads one back into the labels. Search and sort work only on the lines, while
 * correction, selection and deletion go back to the table through LocateLine and then ConfirmLine.
 * Selection and exit store the filter in [EXIT] BR and write a hand-off file before closing.
 */
#include "app/tfm_main.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <numeric>
#include <utility>
#include <vector>

#include "app/code_lists.h"
#include "app/guarded.h"
#include "app/hand_off.h"
#include "app/import_sheet.h"
#include "app/list_line.h"
#include "app/tfm_conf.h"
#include "app/tfm_new_vp.h"
#include "core/ui.h"
#include "core/user_routines.h"
#include "platform/file.h"
#include "tables/dbf_data_set.h"
#include "text/codepage.h"

namespace vpdir::app {

namespace {

using core::FieldOf;
using core::PadRight;
using core::ShowMsg;
using core::StrToInt;
using core::Trim;
using core::UpperRu;

// The window's texts, written here in UTF-8 and kept in Windows-1251.
struct Texts {
  // W converts each UTF-8 literal once, when Text() first builds its static Texts.
  static std::string W(const char* utf8) { return text::Utf8ToCp1251(utf8); }
  std::string caption = W("Справочник физических и юридических лиц");
  std::string label2 = W("БВУ:");
  std::string label3 = W("Регионы:");
  std::string sort_by_code = W("сортировка по коду");
  std::string inn = W("ИНН: ");
  std::string okpo = W("ОКПО: ");
  std::string okpf = W("ОКПФ: ");
  std::string okfs = W("ОКФС: ");
  std::string okved = W("ОКВЭД: ");
  std::string okonx = W("ОКОНХ: ");
  std::string ogrn = W("ОГРН: ");
  std::string tip = W("Тип: ");
  std::string uadr = W("Юридический адрес: ");
  std::string fadr = W("Фактический адрес: ");
  std::string pname = W("Полн. наименование");
  std::string find = W("Найти");
  std::string find_next = W("Продолжить");
  std::string filter = W("фильтр");
  std::string sort_by_inn = W("сортировка по ИНН");
  std::string new_record = W("Новый ");
  std::string correct = W("Изменить");
  std::string remove = W("Удалить");
  std::string select = W("Выбрать");
  std::string exit = W("Выход");
  std::string no_table = W(kNoTableMessage);
  std::string not_found = W("Строка не найдена!");
  std::string end_of_list = W("Достигнут конец списка!");
  std::string version = W("Версия программы 1.02 от 08.11.2012");
  std::string data_version = W("Версия справочника ");
  std::string locate_corr = W("Что-то не то 3 !!!");
  std::string confirm_corr = W("Что-то не то 3_1 !!!");
  std::string locate_select = W("Что-то не то 1!!!");
  std::string confirm_select = W("Что-то не то 1_1 !!!");
  std::string locate_delete = W("Что-то не то 4!!!");
  std::string confirm_delete = W("Что-то не то 4_1 !!!");
  std::string ask_delete = W("Удалить физ-юр лицо с ИНН ");
  std::string deleted_mark = W("У");
};

const Texts& Text() {
  static const Texts texts;
  return texts;
}

constexpr char kNewArgument[] = "NEW";
// ShowVersion looks up this INN key and appends that record's NAME to the version message.
constexpr char kVersionInn[] = "999999999999";
// ConfirmLine inspects at most this many records, starting where LocateLine stopped.
constexpr int kConfirmTries = 10;
constexpr uint8_t kMainArea = 1;
// The version lookup opens the table a second time in this area, so area 1 is left as it was.
constexpr uint8_t kVersionArea = 7;
// Region list entries are padded to this width when sorted by name.
constexpr int kRegionNameWidth = 80;

// The line's INN part (positions 1-12) trimmed: the key it is found by.
std::string LineKey(std::string_view line) {
  return Trim(LinePart(line, 1, 12));
}

}  // namespace

TfmMain::TfmMain(tables::UserDb& db, AppState& state, std::string argument)
    : db_(db), state_(state), argument_(std::move(argument)) {
  const Texts& t = Text();
  Caption = t.caption;
  Label2.caption = t.label2;
  Label3.caption = t.label3;
  CBB.items = Administrations();
  CBR.items = Regions();
  Bbdel.caption = "X";
  Brdel.caption = "X";
  CBRsort.caption = t.sort_by_code;
  CBRsort.checked = true;
  // Each label's caption is its text without the last character, the blank after the colon.
  // ShowDetails later writes the full text followed by the value.
  Linn.caption = t.inn.substr(0, t.inn.size() - 1);
  Lokpo.caption = t.okpo.substr(0, t.okpo.size() - 1);
  Lokpf.caption = t.okpf.substr(0, t.okpf.size() - 1);
  Lokfs.caption = t.okfs.substr(0, t.okfs.size() - 1);
  Lokved.caption = t.okved.substr(0, t.okved.size() - 1);
  Lokonx.caption = t.okonx.substr(0, t.okonx.size() - 1);
  Logrn.caption = t.ogrn.substr(0, t.ogrn.size() - 1);
  Ltip.caption = t.tip.substr(0, t.tip.size() - 1);
  Luadr.caption = t.uadr.substr(0, t.uadr.size() - 1);
  Lfadr.caption = t.fadr.substr(0, t.fadr.size() - 1);
  Lpname.caption = t.pname;
  Lerr.caption = "err";
  Bp.caption = t.find;
  Bpp.caption = t.find_next;
  Bpp.enabled = false;
  Linf.caption = "2222";
  CBfil.caption = t.filter;
  CBsort.caption = t.sort_by_inn;
  CBsort.checked = true;
  Bnew.caption = t.new_record;
  Bcorr.caption = t.correct;
  BitBtn1.caption = t.remove;
  BitBtn2.caption = t.select;
  Bexit.caption = t.exit;
  sp_bvu0.items = SpBvu0();
  sp_bvu0.visible = false;
}

// --- Start-up, close, version. ---

void TfmMain::FormActivate() {
  Guarded([this] { StartUp(); });
}

void TfmMain::StartUp() {
  // OpenSettings empties Lines, so ShowList below clears the list box before any table is touched.
  const std::string saved_bvu = OpenSettings(state_, CurrentStartDir());
  // Lines is empty now; so is the list box that shows it.
  ShowList();
  // The argument "NEW" lets start-up go on without the table, so that ImportSheet can create it.
  if (!platform::FileExists(state_.path_sp + "inn.dbf") &&
      argument_ != kNewArgument) {
    ShowMsg(Text().no_table);
    return;
  }
  ImportSheet(db_, state_);
  db_.SelectArea(kMainArea);
  db_.OpenTable(state_.path_sp + kInnTable, kInnTag);

  // The filter of the last selection or exit, else the saved administration.
  const std::string& br = state_.exit_br;
  // ExitBr is "1,<administration index>" or "2,<region index>,<1 when sorted by code, else 0>", as
  // BexitClick writes it. Example: "2,5,0" first sorts the regions by name and then picks entry 5
  // of that order, because the saved index refers to the sorted list.
  if (!br.empty()) {
    if (FieldOf(br, 1, ',') == "1") {
      CBB.SetItemIndex(StrToInt(FieldOf(br, 2, ',')));
    } else {
      CBRsort.checked = FieldOf(br, 3, ',') == "1";
      SortRegions();
      CBR.SetItemIndex(StrToInt(FieldOf(br, 2, ',')));
    }
  } else if (!saved_bvu.empty()) {
    CBB.SetItemIndex(StrToInt(saved_bvu));
  }
  // Any other argument is a 1-based administration number that overrides the saved filter: "3"
  // selects CBB entry 2 and clears the region.
  if (!argument_.empty() && argument_ != kNewArgument) {
    CBR.SetItemIndex(-1);
    CBB.SetItemIndex(StrToInt(argument_) - 1);
  }
  FillList();
}

void TfmMain::FormClose() {
  Guarded([this] {
    // Only a table that is there is closed: closing an empty area would
    // report DB06 as the program ends.
    if (db_.area(kMainArea) == nullptr) return;
    db_.SelectArea(kMainArea);
    db_.CloseTable();
  });
}

void TfmMain::Close() {
  // closed_ makes sure repeated Close calls close the table only once.
  if (closed_) return;
  FormClose();
  closed_ = true;
}

void TfmMain::FormMouseDown(MouseButton button) {
  if (button != MouseButton::kRight) return;
  Guarded([this] { ShowVersion(); });
}

void TfmMain::ShowVersion() {
  std::string text = Text().version;
  // SelectArea returns the area that was current before; Restore makes it current again.
  const uint8_t previous = db_.SelectArea(kVersionArea);
  // Area 7 is closed and the previous area current again whatever
  // happens, so the main list goes on working on area 1.
  struct Restore {
    tables::UserDb& db;
    uint8_t area;
    // The destructor runs on every way out of ShowVersion, including an exception from OpenTable
    // or FindKey.
    ~Restore() {
      if (db.area(kVersionArea) != nullptr) {
        db.SelectArea(kVersionArea);
        db.CloseTable();
      }
      db.SelectArea(area);
    }
  } restore{db_, previous};
  if (db_.OpenTable(state_.path_sp + kInnTable, kInnTag) &&
      db_.FindKey(kVersionInn, false, true)) {
    text += "\r\n" + Text().data_version + db_.GetFieldText("NAME");
  }
  ShowMsg(text);
}

// --- The list. ---

void TfmMain::FillList() {
  // Without a table (start-up stopped at the path message, or the table
  // could not be opened) the list stays empty; the filters only take
  // effect once a table is open.
  if (db_.area(db_.current_area()) == nullptr) {
    state_.lines.clear();
    ShowList();
    return;
  }
  core::BusyCursor busy;
  std::string bvu_key;
  if (CBB.item_index >= 0) {
    // The administration key is NumToZeroText of the 1-based entry number (index 4 gives 5). It is
    // matched against the first two characters of BVU.
    bvu_key = core::NumToZeroText(CBB.item_index + 1, 2, 0);
  }
  std::string region_key;
  // The region key is the first two characters of the chosen entry, which hold the code whichever
  // way SortRegions orders the list. It is matched against the first two characters of INN.
  if (CBR.item_index >= 0) region_key = CBR.Selected().substr(0, 2);
  std::string filter_text;
  if (CBfil.checked) UpperRuInto(Trim(EP.text), &filter_text);
  const bool filtered = CBfil.checked;

  db_.GoTop();
  // The fields of the current table, looked up once: what GetFieldText
  // reads by name for every record.
  tables::DbfDataSet& table = *db_.area(db_.current_area());
  // fields follows the order of kListFields, so kInn, kName and kBvu below name entries 0, 1 and
  // 11 of that table.
  std::array<tables::Field*, kListFieldCount> fields;
  for (int i = 0; i < kListFieldCount; ++i)
    fields[i] = &table.FieldByName(kListFields[i].name);
  constexpr int kInn = 0, kName = 1, kBvu = 11;

  // Lines keeps its strings from the last fill and overwrites them, so a
  // refill allocates only for lines beyond the last count.
  std::vector<std::string>& lines = state_.lines;
  size_t count = 0;
  std::string upper_head;
  std::string* line = nullptr;
  // put copies at most the field's width, so a longer value is cut and a shorter one leaves the
  // blanks that assign wrote. Every entry of kListFields ends by position 620 (DAT: 613 + 8 − 1),
  // so the copy stays inside the line.
  const auto put = [&line](const ListField& f, const std::string& text) {
    std::memcpy(line->data() + f.position - 1, text.data(),
                std::min<size_t>(text.size(), f.width));
  };
  const auto read = [&fields](int i) { return fields[i]->AsString(); };
  for (; !db_.AtEnd(); db_.SkipRecords(1)) {
    std::string bvu;
    if (!bvu_key.empty()) {
      bvu = read(kBvu);
      // BVU is read ahead of INN only when an administration filter is on. The value read here is
      // reused when the rest of the line is written.
      if (bvu.compare(0, 2, bvu_key) != 0) continue;
    }
    const std::string inn = read(kInn);
    if (!region_key.empty() && inn.compare(0, 2, region_key) != 0) continue;
    // A new slot is added only when count has reached the end. A line rejected below leaves count
    // unchanged, so the next record overwrites its slot.
    if (count == lines.size()) lines.emplace_back();
    line = &lines[count];
    line->assign(kLineLength, ' ');
    // INN and NAME go in first because the text filter looks only at positions 1-214, and it runs
    // before the other fields are read.
    put(kListFields[kInn], inn);
    put(kListFields[kName], read(kName));
    if (filtered) {
      // An empty text occurs nowhere.
      if (filter_text.empty()) continue;
      UpperRuInto(std::string_view(*line).substr(0, kHeadLength), &upper_head);
      if (upper_head.find(filter_text) == std::string::npos) continue;
    }
    for (int i = kName + 1; i < kListFieldCount; ++i)
      put(kListFields[i], i == kBvu && !bvu_key.empty() ? bvu : read(i));
    ++count;
  }
  // Drops the strings left over from a longer earlier fill.
  lines.resize(count);
  Linf.caption.clear();
  Bpp.enabled = false;
  Lerr.caption.clear();
  ShowList();
  // The first line is selected and its details shown. An empty list leaves the detail labels as
  // they were.
  if (!LB.items.empty()) {
    LB.SetItemIndex(0);
    ShowDetails();
    core::CurrentUi().SetFocus("LB");
  }
}

void TfmMain::ShowList() {
  // The items' strings are overwritten in place, as the lines are.
  const std::vector<std::string>& lines = state_.lines;
  LB.items.resize(lines.size());
  for (size_t i = 0; i < lines.size(); ++i)
    DisplayItemInto(lines[i], &LB.items[i]);
  // No item stays selected after a refresh; callers select one themselves.
  LB.item_index = -1;
}

void TfmMain::ShowDetails() {
  const int i = LB.item_index;
  // A stale index, or -1, leaves the labels unchanged.
  if (i < 0 || i >= static_cast<int>(state_.lines.size())) return;
  const std::string_view line = state_.lines[i];
  const Texts& t = Text();
  const auto part = [&line](int first, int last) {
    return std::string(LinePart(line, first, last));
  };
  // The parts follow the positions in kListFields; Linn shows all 14 INN positions.
  Linn.caption = t.inn + part(1, 14);
  Lokpo.caption = t.okpo + part(215, 224);
  Lokpf.caption = t.okpf + part(225, 226);
  Lokfs.caption = t.okfs + part(227, 228);
  Lokved.caption = t.okved + part(229, 236);
  Lokonx.caption = t.okonx + part(237, 241);
  Logrn.caption = t.ogrn + part(242, 256);
  Luadr.caption = t.uadr + part(257, 416);
  Lfadr.caption = t.fadr + part(417, 576);
  Ltip.caption = t.tip + part(577, 578);
  Lpname.caption = part(15, 214);
  Lerr.caption = ErrorText(LinePart(line, 583, 585));
}

// --- Filters and sorts. ---

void TfmMain::CBBChange() {
  Guarded([this] {
    // The two filters exclude each other: choosing an administration clears the region here, and
    // CBRChange does the reverse.
    CBR.SetItemIndex(-1);
    FillList();
    core::CurrentUi().SetFocus("LB");
  });
}

void TfmMain::CBRChange() {
  Guarded([this] {
    CBB.SetItemIndex(-1);
    FillList();
    core::CurrentUi().SetFocus("LB");
  });
}

void TfmMain::BbdelClick(std::string_view sender) {
  Guarded([this, sender] {
    // Both X buttons share this handler, and the sender's name picks the filter to clear.
    if (sender == "Bbdel") {
      CBB.SetItemIndex(-1);
      FillList();
    } else if (sender == "Brdel") {
      CBR.SetItemIndex(-1);
      FillList();
    }
  });
}

void TfmMain::CBRsortClick() {
  Guarded([this] { SortRegions(); });
}

void TfmMain::SortRegions() {
  std::vector<std::string>& work = state_.sort_work;
  work.clear();
  const bool by_code = CBRsort.checked;
  for (const std::string& entry : CBR.items) {
    if (by_code) {
      work.push_back(entry);
    } else {
      // A name sort keys each entry as name, padded to 80, then code. Example: "05 Abc" becomes
      // "Abc", 77 blanks and "05", so names order first and the code breaks ties.
      work.push_back(
          PadRight(entry.size() > 3 ? entry.substr(3) : std::string(),
                   kRegionNameWidth) +
          entry.substr(0, 2));
    }
  }
  std::sort(work.begin(), work.end(),
            [](const std::string& a, const std::string& b) {
              const int c = CompareListText(a, b);
              // When the collation finds two keys equal, byte order decides, which keeps the order
              // strict and the same on every run.
              return c != 0 ? c < 0 : a < b;
            });
  CBR.Clear();
  for (const std::string& key : work) {
    if (by_code) {
      CBR.Add(key);
    } else {
      // The entry is rebuilt as "code name", with the name still padded to 80 characters.
      CBR.Add(key.substr(kRegionNameWidth, 2) + " " +
              key.substr(0, kRegionNameWidth));
    }
  }
}

void TfmMain::CBsortClick() {
  Guarded([this] {
    core::BusyCursor busy;
    state_.sort_work.clear();
    std::vector<std::string>& lines = state_.lines;
    // The order of the key list "NAME part, then the whole line" (by name)
    // or of the whole lines (by INN), compared with the lists' collation;
    // lines that collate equal keep a fixed order by their bytes. Sorting
    // positions instead of building the keys gives the same order without
    // copying every line.
    const bool by_inn = CBsort.checked;
    std::vector<uint32_t> order(lines.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      const std::string& a = lines[x];
      const std::string& b = lines[y];
      if (!by_inn) {
        const int c =
            CompareListText(LinePart(a, 15, 214), LinePart(b, 15, 214));
        if (c != 0) return c < 0;
      }
      const int c = CompareListText(a, b);
      return c != 0 ? c < 0 : a < b;
    });
    std::vector<std::string> sorted;
    sorted.reserve(lines.size());
    // Each line is moved, not copied, into its new place.
    for (uint32_t i : order) sorted.push_back(std::move(lines[i]));
    lines = std::move(sorted);
    ShowList();
  });
}

void TfmMain::CBfilClick() {
  Guarded([this] {
    // An empty search text unchecks the box and leaves the list as it is. With text present,
    // FillList reads the box and either applies the filter or removes it.
    if (EP.text.empty()) {
      CBfil.checked = false;
      return;
    }
    FillList();
  });
}

void TfmMain::LBClick() {
  Guarded([this] { ShowDetails(); });
}

void TfmMain::LBKeyPress(char key) {
  // Enter in the list selects, since the sender "LB" is not "Bexit".
  if (key == '\r') BexitClick("LB");
}

void TfmMain::EPKeyPress(char key) {
  if (key == '\r') BpClick();
}

// --- Search. ---

int TfmMain::Search(const std::string& upper_text, int start) const {
  const std::vector<std::string>& lines = state_.lines;
  std::string head;
  head.reserve(kHeadLength);
  // A negative start counts as 0. head reuses one buffer for the upper-cased INN and NAME part of
  // every line.
  for (int i = std::max(start, 0); i < static_cast<int>(lines.size()); ++i) {
    UpperRuInto(std::string_view(lines[i]).substr(0, kHeadLength), &head);
    if (head.find(upper_text) != std::string::npos) return i;
  }
  return -1;
}

void TfmMain::ShowFound(int i) {
  LB.SetItemIndex(i);
  core::CurrentUi().SetFocus("LB");
  ShowDetails();
  Bpp.enabled = true;
  // "Продолжить" searches from the line after the one found.
  FindNext = i + 1;
}

void TfmMain::BpClick() {
  Guarded([this] {
    Linf.caption.clear();
    if (EP.text.empty()) return;
    // The search text is upper-cased once here, and Search upper-cases each line's head, so the
    // match ignores case.
    const int i = Search(UpperRu(EP.text), 0);
    if (i >= 0) {
      ShowFound(i);
    } else {
      Linf.caption = Text().not_found;
      Bpp.enabled = false;
    }
  });
}

void TfmMain::BppClick() {
  Guarded([this] {
    Linf.caption.clear();
    // A search text cleared since the last search occurs nowhere, as in
    // "Найти": the search has reached its end.
    const int i = EP.text.empty() ? -1 : Search(UpperRu(EP.text), FindNext);
    if (i >= 0) {
      ShowFound(i);
    } else {
      Linf.caption = Text().end_of_list;
      Bpp.enabled = false;
    }
  });
}

// --- Locating a line's record. ---

bool TfmMain::LocateLine(std::string_view line) {
  const std::string key = LineKey(line);
  // FindKey leaves the table on a record with this INN. The loop walks the records of that INN
  // until the upper-cased, trimmed NAME matches, and stops at the first record with another INN.
  if (!db_.FindKey(key, false, true)) return false;
  const std::string name = UpperRu(Trim(LinePart(line, 15, 214)));
  while (!db_.AtEnd()) {
    if (db_.GetFieldText("INN") != key) return false;
    if (UpperRu(Trim(db_.GetFieldText("NAME"))) == name) return true;
    db_.SkipRecords(1);
  }
  return false;
}

bool TfmMain::ConfirmLine(std::string_view line) {
  const std::string key = LineKey(line);
  const std::string name = Trim(LinePart(line, 15, 214));
  const std::string bvu = Trim(LinePart(line, 579, 582));
  for (int i = 0; i < kConfirmTries; ++i) {
    // Starting at the record LocateLine left current, NAME and BVU must match exactly, case
    // included. A different INN or the end of the table fails at once.
    if (db_.AtEnd() || db_.GetFieldText("INN") != key) return false;
    if (Trim(db_.GetFieldText("NAME")) == name &&
        Trim(db_.GetFieldText("BVU")) == bvu) {
      return true;
    }
    db_.SkipRecords(1);
  }
  return false;
}

// --- The other windows. ---

void TfmMain::BnewClick() {
  Guarded([this] {
    state_.edit_mode = kEditModeNew;
    // The editor gets the administration index and ShowSaved as the callback that shows a saved
    // line.
    TfmNewVP editor(
        db_, state_,
        {CBB.item_index, [this](const std::string& key) { ShowSaved(key); }});
    core::CurrentUi().ShowModal(editor);
  });
}

void TfmMain::BcorrClick() {
  Guarded([this] {
    if (LB.item_index < 0) return;
    const std::string line = state_.lines.at(LB.item_index);
    // Once located and confirmed, the table stands on the line's record when the editor opens in
    // correction mode.
    if (!LocateLine(line)) {
      ShowMsg(Text().locate_corr);
      return;
    }
    if (!ConfirmLine(line)) {
      ShowMsg(Text().confirm_corr);
      return;
    }
    state_.edit_mode = kEditModeCorr;
    TfmNewVP editor(
        db_, state_,
        {CBB.item_index, [this](const std::string& key) { ShowSaved(key); }});
    core::CurrentUi().ShowModal(editor);
  });
}

void TfmMain::ShowSaved(const std::string& key) {
  FillList();
  const std::vector<std::string>& lines = state_.lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The key is the saved line's head (INN and NAME, 214 characters). When no line matches,
    // nothing is selected.
    if (std::string_view(lines[i]).substr(0, kHeadLength) == key) {
      LB.SetItemIndex(static_cast<int>(i));
      core::CurrentUi().SetFocus("LB");
      ShowDetails();
      return;
    }
  }
}

void TfmMain::BconfClick() {
  Guarded([this] {
    // The callback re-runs FormActivate, and with it StartUp, after the settings are saved.
    TfmConf settings(db_, state_, [this] { FormActivate(); });
    core::CurrentUi().ShowModal(settings);
  });
}

// --- Selection, exit, deletion. ---

void TfmMain::BexitClick(std::string_view sender) {
  Guarded([this, sender] {
    // Example: region index 5 sorted by name gives "2,5,0"; with no filter, BR is written empty.
    if (CBB.item_index >= 0) {
      state_.exit_br = "1," + std::to_string(CBB.item_index);
    } else if (CBR.item_index >= 0) {
      state_.exit_br = "2," + std::to_string(CBR.item_index) +
                       core::Choose(CBRsort.checked, ",1", ",0");
    } else {
      state_.exit_br.clear();
    }
    if (state_.settings != nullptr &&
        !state_.settings->WriteString(kSectionExit, kKeyBr, state_.exit_br)) {
      // The filter is not remembered for the next run; the selection or
      // exit itself goes on.
      ShowSettingsNotWritten(*state_.settings);
    }
    if (sender == "Bexit") {
      // Exit hands off four empty strings to the exit file instead of a record.
      state_.sel_lines.assign(4, std::string());
      SaveHandOff(kHandOffExitFile, state_.sel_lines);
      Close();
      return;
    }
    Select();
  });
}

void TfmMain::Select() {
  // Without a selected line the window closes, and no hand-off file is written.
  if (LB.item_index < 0) {
    Close();
    return;
  }
  state_.sel_lines.clear();
  const std::string line = state_.lines.at(LB.item_index);
  // When locating or confirming fails, the message is shown and the window stays open.
  if (!LocateLine(line)) {
    ShowMsg(Text().locate_select);
    return;
  }
  if (!ConfirmLine(line)) {
    ShowMsg(Text().confirm_select);
    return;
  }
  // The hand-off holds INN, NAME, TIP and UADR, in that order, read from the confirmed record.
  for (const char* field : {"INN", "NAME", "TIP", "UADR"})
    state_.sel_lines.push_back(db_.GetFieldText(field));
  SaveHandOff(kHandOffFile, state_.sel_lines);
  Close();
}

void TfmMain::BitBtn1Click() {
  Guarded([this] { Delete(); });
}

void TfmMain::Delete() {
  if (LB.item_index < 0) return;
  const std::string line = state_.lines.at(LB.item_index);
  const std::string key = LineKey(line);
  if (!LocateLine(line)) {
    ShowMsg(Text().locate_delete);
    return;
  }
  if (!ConfirmLine(line)) {
    ShowMsg(Text().confirm_delete);
    return;
  }
  if (!core::CurrentUi().Question("", Text().ask_delete + key + " ?")) return;
  // The mark: INN's first character becomes "У" and is kept in NEW.
  const std::string inn = db_.GetFieldText("INN");
  // Example: INN "770123456789" becomes the mark followed by "70123456789", and NEW receives "7".
  const std::string rest = inn.size() > 1 ? inn.substr(1, 11) : std::string();
  // Changing INN moves the record in tag IND; each step goes back to the
  // record by its number, so that the mark, NEW and the deletion all reach
  // the confirmed record whatever the dataset stands on after a post.
  tables::DbfDataSet* table = db_.area(db_.current_area());
  // The bookmark is taken before any change. It is 0 when no table is open, and then
  // back_to_record does nothing.
  const int32_t record = table != nullptr ? table->GetBookmark() : 0;
  const auto back_to_record = [&] {
    if (record > 0) table->GotoBookmark(record);
  };
  db_.SetFieldText("INN", Text().deleted_mark + rest, true);
  back_to_record();
  db_.SetFieldText("NEW", inn.substr(0, 1), true);
  back_to_record();
  db_.DeleteRecord();
  FillList();
}

}  // namespace vpdir::app
