#include "app/tfm_new_vp.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app/bvu_choice.h"
#include "app/check_digits.h"
#include "app/code_lists.h"
#include "app/guarded.h"
#include "core/dbf_date.h"
#include "core/errors.h"
#include "core/user_routines.h"
#include "tables/dbf_data_set.h"
#include "text/codepage.h"

namespace vpdir::app {
namespace {

// The window's texts, written here in UTF-8.
struct Texts {
  std::string caption_new, caption_corr, bad_inn, bad_okpo, bad_ogrn, duplicate,
      record_gone, err_inn, err_okpo, err_ogrn, bzap, botm;
};

const Texts& T() {
  static const Texts texts = [] {
    auto a = [](const char* utf8) { return text::Utf8ToCp1251(utf8); };
    Texts t;
    t.caption_new = a("Ввод нового водопользователя");
    t.caption_corr = a("Корректировка данных водопользователя");
    t.bad_inn = a("Неверный ИНН");
    t.bad_okpo = a("Неверный ОКПО");
    t.bad_ogrn = a("Неверный ОГРН");
    t.duplicate = a("Дублирование ИНН и наименования! Данные не записаны!");
    t.record_gone = a("Исправляемая запись не найдена! Данные не записаны!");
    t.err_inn = a("И");
    t.err_okpo = a("О");
    t.err_ogrn = a("Г");
    t.bzap = a("Записать");
    t.botm = a("Отмена");
    return t;
  }();
  return texts;
}

constexpr char kEmptyDate[] = "  .  .    ";
constexpr char kEarliestDate[] = "01.01.2000";
constexpr int kInnWidth = 14;  // INN as the list line widens it
constexpr int kNameWidth = 200;

// The first n characters (fewer when the text is shorter).
std::string Head(std::string_view text, size_t n) {
  return std::string(text.substr(0, n));
}

// The key of a record in the list-line layout: INN padded to 14, NAME
// padded to 200.
std::string KeyOf(std::string_view inn, std::string_view name) {
  return core::PadRight(inn, kInnWidth) + core::PadRight(name, kNameWidth);
}

// Chooses the first item of `list` whose first `width` characters equal
// `code`; the list keeps its text and choice when there is none.
void ChooseByCode(ComboBoxControl& list, std::string_view code, size_t width) {
  for (int i = 0; i < list.count(); ++i) {
    if (Head(list.items[i], width) == code) {
      list.SetItemIndex(i);
      return;
    }
  }
}

}  // namespace

TfmNewVP::TfmNewVP(tables::UserDb& db, AppState& state, NewVpHost host)
    : db_(db), state_(state), host_(std::move(host)) {
  Caption = T().caption_new;
  Einn.max_length = 12;
  Eokpo.max_length = 10;
  Eokonx.max_length = 5;
  Eogrn.max_length = 15;
  PBdat.max_length = 10;
  PBdat.text = kEmptyDate;
  for (ComboBoxControl* list : {&CBokpf, &CBokfs, &CBokved, &CBtip}) {
    list->editable = true;
  }
  CBokpf.items = OkpfList();
  CBokfs.items = OkfsList();
  CBokved.items = OkvedList();
  CBtip.items = TipList();
  Bzap.caption = T().bzap;
  Botm.caption = T().botm;
  // Until the first activation checks the fields, the labels read as the
  // window was designed.
  Linnerr.caption = T().bad_inn;
  Lokpoerr.caption = T().bad_okpo;
  Logrnerr.caption = T().bad_ogrn;
}

Settings& TfmNewVP::settings() const {
  if (state_.settings == nullptr) {
    throw std::logic_error("TfmNewVP: the settings file is not open");
  }
  return *state_.settings;
}

bool TfmNewVP::KeyPasses(char key) {
  return (key >= '0' && key <= '9') || key == '.' || key == '-' ||
         key == '\b' || key == 26;
}

void TfmNewVP::EinnKeyPress(char& key) {
  if (!KeyPasses(key)) key = 0;
}

void TfmNewVP::FormActivate() {
  Guarded([this] { Activate(); });
  // Each check runs on its own, so that a value a check cannot read leaves
  // only its own label as it was.
  EinnExit();
  EokpoExit();
  EogrnExit();
}

void TfmNewVP::Activate() {
  choice_lines_ = BuildChoiceLines();
  FillAdministrations(choice_lines_, CBbvu, CBovr);
  Settings& ini = settings();
  if (CBbvu.count() > 0) {
    CBbvu.SetItemIndex(
        core::StrToInt(ini.ReadString(kSectionSave, kKeyBvu, "0")));
    RefillDepartments();
  }
  if (CBovr.count() > 0) {
    CBovr.SetItemIndex(
        core::StrToInt(ini.ReadString(kSectionSave, kKeyOvr, "0")));
  }
  Esotr.text = ini.ReadString(kSectionSave, kKeySotr, "");
  PBdat.text = core::DateToDmy(core::DbfDate::Instance().Today());
  // The main window's administration filter overrides the saved choice.
  if (host_.cbb_item_index >= 0) {
    CBbvu.SetItemIndex(host_.cbb_item_index);
    RefillDepartments();
  }
  old_key_.clear();
  if (state_.edit_mode != kEditModeCorr) return;

  Caption = T().caption_corr;
  old_key_ = KeyOf(db_.GetFieldText("INN"), db_.GetFieldText("NAME"));
  const std::string bvu = db_.GetFieldText("BVU");
  const std::string cc = Head(bvu, 2);
  for (int i = 0; i < CBbvu.count(); ++i) {
    if (ChoiceAdministration(CBbvu.items[i]) == cc) {
      CBbvu.SetItemIndex(i);
      break;
    }
  }
  RefillDepartments();
  // An administration's own BVU (DD "00") matches no department: the first
  // department stays chosen.
  for (int i = 0; i < CBovr.count(); ++i) {
    if (ChoiceAdministration(CBovr.items[i]) +
            ChoiceDepartment(CBovr.items[i]) ==
        bvu) {
      CBovr.SetItemIndex(i);
      break;
    }
  }
  Esotr.text = db_.GetFieldText("SOTR");
  Einn.text = db_.GetFieldText("INN");
  Ename.text = db_.GetFieldText("NAME");
  Eokpo.text = db_.GetFieldText("OKPO");
  // A stored code that no entry has stays as the list's text.
  CBokpf.text = db_.GetFieldText("OKPF");
  ChooseByCode(CBokpf, CBokpf.text, 2);
  CBokfs.text = db_.GetFieldText("OKFS");
  ChooseByCode(CBokfs, CBokfs.text, 2);
  CBokved.text = db_.GetFieldText("OKVED");
  ChooseByCode(CBokved, core::PadRight(CBokved.text, 8), 8);
  Eokonx.text = db_.GetFieldText("OKONX");
  Eogrn.text = db_.GetFieldText("OGRN");
  Euadr.text = db_.GetFieldText("UADR");
  Efadr.text = db_.GetFieldText("FADR");
  CBtip.text = db_.GetFieldText("TIP");
  ChooseByCode(CBtip, CBtip.text, 2);
  // PBdat keeps today's date: the record's DAT is not shown.
}

void TfmNewVP::RefillDepartments() {
  app::RefillDepartments(choice_lines_, CBbvu, CBovr);
}

void TfmNewVP::CBbvuClick() { RefillDepartments(); }
void TfmNewVP::CBbvuExit() { RefillDepartments(); }

// A failed check only marks the value. A check that cannot read the value
// throws before the label is touched, so the label keeps its text.
void TfmNewVP::CheckInnField() {
  if (core::Trim(Einn.text).empty()) {
    Linnerr.caption.clear();
    return;
  }
  Linnerr.caption = CheckInn(Einn.text, CBtip.Text()) ? "" : T().bad_inn;
}

void TfmNewVP::CheckOkpoField() {
  if (core::Trim(Eokpo.text).empty()) {
    Lokpoerr.caption.clear();
    return;
  }
  Lokpoerr.caption = CheckOkpo(Eokpo.text) ? "" : T().bad_okpo;
}

void TfmNewVP::CheckOgrnField() {
  if (core::Trim(Eogrn.text).empty()) {
    Logrnerr.caption.clear();
    return;
  }
  Logrnerr.caption = CheckOgrn(Eogrn.text) ? "" : T().bad_ogrn;
}

void TfmNewVP::EinnExit() {
  Guarded([this] { CheckInnField(); });
}
void TfmNewVP::EokpoExit() {
  Guarded([this] { CheckOkpoField(); });
}
void TfmNewVP::EogrnExit() {
  Guarded([this] { CheckOgrnField(); });
}
void TfmNewVP::CBtipChange() { EinnExit(); }

bool TfmNewVP::LocateKey(std::string_view key) {
  const std::string inn =
      core::Trim(key.substr(0, std::min<size_t>(key.size(), 12)));
  const std::string name =
      core::UpperRu(core::Trim(key.size() > static_cast<size_t>(kInnWidth)
                                   ? key.substr(kInnWidth, kNameWidth)
                                   : std::string_view()));
  if (!db_.FindKey(inn, false, true)) return false;
  while (!db_.AtEnd()) {
    if (db_.GetFieldText("INN") != inn) return false;
    if (core::UpperRu(core::Trim(db_.GetFieldText("NAME"))) == name)
      return true;
    db_.SkipRecords(1);
  }
  return false;
}

void TfmNewVP::BzapClick() {
  Guarded([this] { Save(); });
}

void TfmNewVP::Save() {
  // The choices are remembered even when the save is then refused.
  Settings& ini = settings();
  bool written =
      ini.WriteString(kSectionSave, kKeyBvu, std::to_string(CBbvu.item_index));
  written &=
      ini.WriteString(kSectionSave, kKeyOvr, std::to_string(CBovr.item_index));
  written &= ini.WriteString(kSectionSave, kKeySotr, core::Trim(Esotr.text));
  if (!written) ShowSettingsNotWritten(ini);
  // No table is open when the start-up stopped at the path message: the
  // record cannot be saved anywhere.
  if (db_.area(db_.current_area()) == nullptr) {
    core::ShowMsg(text::Utf8ToCp1251(kNoTableMessage));
    return;
  }

  const std::string new_key = KeyOf(Einn.text, Ename.text);
  if (new_key != old_key_ && LocateKey(new_key)) {
    core::ShowMsg(T().duplicate);
    LocateKey(old_key_);  // back to the record as it was
    return;
  }
  const bool correcting = state_.edit_mode == kEditModeCorr;
  if (correcting && !LocateKey(old_key_)) {
    // The record being corrected is no longer there: whatever record the
    // table stands on now is another water user, never to be overwritten.
    core::ShowMsg(T().record_gone);
    return;
  }
  tables::DbfDataSet* table = db_.area(db_.current_area());
  if (table == nullptr) throw core::DbfError(core::msg::kDataSetClosed);
  try {
    if (correcting) {
      table->Edit();
    } else {
      db_.AppendRecord({Einn.text}, false);
    }
    db_.SetFieldText("INN", Einn.text, false);
    db_.SetFieldText("NAME", Ename.text, false);
    db_.SetFieldText("OKPO", Eokpo.text, false);
    db_.SetFieldText("OKPF", Head(CBokpf.Text(), 2), false);
    db_.SetFieldText("OKFS", Head(CBokfs.Text(), 2), false);
    db_.SetFieldText("OKVED", Head(CBokved.Text(), 8), false);
    db_.SetFieldText("OKONX", Eokonx.text, false);
    db_.SetFieldText("OGRN", Eogrn.text, false);
    db_.SetFieldText("UADR", Euadr.text, false);
    db_.SetFieldText("FADR", Efadr.text, false);
    db_.SetFieldText("TIP", Head(CBtip.Text(), 2), false);
    // Only the administration's two digits when it has no departments.
    db_.SetFieldText(
        "BVU",
        ChoiceAdministration(CBbvu.Text()) + ChoiceDepartment(CBovr.Text()),
        false);
    std::string err;
    if (!Linnerr.caption.empty()) err += T().err_inn;
    if (!Lokpoerr.caption.empty()) err += T().err_okpo;
    if (!Logrnerr.caption.empty()) err += T().err_ogrn;
    db_.SetFieldText("ERR", err, false);
    db_.SetFieldText("GUIV", "", false);
    db_.SetFieldText("NEW", "", false);
    db_.SetFieldText("SOTR", Esotr.text, false);
    // An empty mask reads as 1 January of the year 1 and gets today.
    if (core::TextToDate(PBdat.text) < core::TextToDate(kEarliestDate)) {
      PBdat.text = core::DateToDmy(core::DbfDate::Instance().Today());
    }
    db_.SetFieldText("DAT", core::DateToKey(core::TextToDate(PBdat.text)),
                     false);
    table->Post();
  } catch (...) {
    // Leave the table browsing, not half-way through an unsaved record.
    if (table->state() == tables::DataSetState::kEdit ||
        table->state() == tables::DataSetState::kInsert) {
      table->Cancel();
    }
    throw;
  }
  const std::string key =
      KeyOf(db_.GetFieldText("INN"), db_.GetFieldText("NAME"));
  if (host_.show_saved) host_.show_saved(key);
  Close(core::ModalResult::kOk);
}

void TfmNewVP::BotmClick() { Close(core::ModalResult::kCancel); }

}  // namespace vpdir::app
