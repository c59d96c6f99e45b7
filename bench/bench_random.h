// The benchmarks' water users: the table's fields and one deterministic
// generator of its records, so that every run (and every benchmark binary)
// builds the same data.
#ifndef VPDIR_BENCH_BENCH_RANDOM_H_
#define VPDIR_BENCH_BENCH_RANDOM_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "support/table_field.h"
#include "support/make_table.h"
#include "text/codepage.h"

namespace vpdir::bench {

// A 64-bit linear congruential generator (Knuth's MMIX constants).
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  template <typename List>
  const auto& Pick(const List& list) {
    return list[Next() % std::size(list)];
  }
  // n decimal digits.
  std::string Digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + Next() % 10);
    return s;
  }

 private:
  uint64_t state_;
};

// The water-user table's fields, every one of type C (619-byte records).
struct FieldDef {
  const char* name;
  int width;
};
inline constexpr FieldDef kWaterUserFields[] = {
    {"INN", 12},  {"NAME", 200}, {"OKPO", 10}, {"OKPF", 2},   {"OKFS", 2},
    {"OKVED", 8}, {"OKONX", 5},  {"OGRN", 15}, {"UADR", 160}, {"FADR", 160},
    {"TIP", 2},   {"BVU", 4},    {"ERR", 3},   {"GUIV", 6},   {"NEW", 1},
    {"SOTR", 20}, {"DAT", 8}};
inline constexpr int kWaterUserFieldCount =
    static_cast<int>(std::size(kWaterUserFields));

inline std::vector<test_support::FieldSpec> WaterUserFieldSpecs() {
  std::vector<test_support::FieldSpec> fields;
  for (const FieldDef& f : kWaterUserFields)
    fields.push_back({f.name, 'C', f.width, 0});
  return fields;
}

// Creates the empty water-user table (dBase III) at path; an existing file
// is replaced.
inline void MakeWaterUserTable(const std::string& path) {
  test_support::MakeTable(path, WaterUserFieldSpecs());
}

// One water user: the values of the 17 fields in field order, Windows-1251
// text, each no wider than its field.
using WaterUser = std::vector<std::string>;

// Random water users as a directory holds them: a third legal entities (a
// 10-digit INN, the name after its abbreviated legal form, now and then
// typed in lower case), a third sole traders and a third private persons
// (12-digit INNs); codes of the right lengths, addresses with postal code,
// region, town and street. The same seed gives the same water users.
class WaterUsers {
 public:
  explicit WaterUsers(uint64_t seed) : rng_(seed) {}

  // The next water user into *out.
  void Next(WaterUser* out) {
    const Texts& t = Texts::Get();
    const uint32_t tip = rng_.Next() % 3;  // 0 legal entity, 1 trader, 2 person
    const bool legal = tip == 0;
    WaterUser& w = *out;
    w.assign(kWaterUserFieldCount, std::string());
    // Each number is drawn in a statement of its own, so that the order of
    // the draws (and so the data) does not depend on the compiler.
    w[0] = std::to_string(10 + rng_.Next() % 90);  // the region
    w[0] += rng_.Digits(legal ? 8 : 10);
    if (legal) {
      w[1] = rng_.Pick(t.forms) + " \"";
      w[1] += rng_.Pick(t.words) + "-";
      w[1] += std::to_string(rng_.Next() % 1000) + "\"";
    } else {
      w[1] = (tip == 1 ? t.trader : std::string()) + Person(t);
    }
    w[2] = rng_.Digits(legal ? 8 : 10);
    w[3] = rng_.Digits(2);
    w[4] = rng_.Digits(2);
    w[5] = rng_.Pick(t.okved);
    if (rng_.Next() % 4 != 0) w[6] = rng_.Digits(5);
    w[7] = rng_.Digits(legal ? 13 : 15);
    w[8] = Address(t);
    w[9] = rng_.Next() % 3 == 0 ? Address(t) : w[8];
    w[10] = t.tips[tip];
    const uint32_t administration = 1 + rng_.Next() % 15;
    const uint32_t region = rng_.Next() % 8;
    char bvu[5];
    std::snprintf(bvu, sizeof bvu, "%02u%02u", administration, region);
    w[11] = bvu;
    w[12] = rng_.Pick(t.errs);
    w[15] = Person(t).substr(0, 20);
    const uint32_t year = 10 + rng_.Next() % 15;
    const uint32_t month = 1 + rng_.Next() % 12;
    const uint32_t day = 1 + rng_.Next() % 28;
    char dat[9];
    std::snprintf(dat, sizeof dat, "20%02u%02u%02u", year, month, day);
    w[16] = dat;
  }
  WaterUser Next() {
    WaterUser w;
    Next(&w);
    return w;
  }

  // The generator's numbers, for a benchmark's own choices among the
  // records (which to delete, which to repeat).
  Lcg& rng() { return rng_; }

 private:
  // The pieces of the records, in Windows-1251.
  struct Texts {
    std::vector<std::string> forms, words, surnames, male_names, female_names,
        fathers, regions, towns, streets, tips, errs, okved;
    std::string trader, house, flat, female, male_patronymic, female_patronymic;

    static const Texts& Get() {
      static const Texts texts;
      return texts;
    }
    Texts() {
      const auto cp = [](std::initializer_list<const char*> utf8) {
        std::vector<std::string> out;
        for (const char* s : utf8) out.push_back(text::Utf8ToCp1251(s));
        return out;
      };
      forms = cp({"ООО", "ооо", "ЗАО", "ОАО", "МУП", "СПК", "ГУП"});
      words = cp({"Водоканал", "Сельхозтехника", "Рассвет", "Заря", "Теплосеть",
                  "Агрокомплекс", "Речной порт", "Ёлочка", "Энергия",
                  "Мелиоратор", "Нива", "Гидроузел", "Прогресс", "Волга",
                  "Теплоэнерго", "Рыбхоз Волжский"});
      surnames = cp({"Иванов",   "Петров",  "Сидоров", "Кузнецов",   "Смирнов",
                     "Фёдоров",  "Морозов", "Волков",  "Соколов",    "Лебедев",
                     "Козлов",   "Новиков", "Попов",   "Васильев",   "Зайцев",
                     "Павлов",   "Семёнов", "Голубев", "Виноградов", "Богданов",
                     "Воробьёв", "Фролов",  "Жуков",   "Белов",      "Тарасов",
                     "Беляев",   "Комаров", "Орлов",   "Киселёв",    "Макаров",
                     "Андреев",  "Ковалёв"});
      male_names =
          cp({"Иван", "Пётр", "Олег", "Илья", "Сергей", "Алексей", "Николай",
              "Андрей", "Михаил", "Дмитрий", "Юрий", "Виктор"});
      female_names =
          cp({"Мария", "Анна", "Елена", "Ольга", "Татьяна", "Наталья", "Ирина",
              "Светлана", "Галина", "Нина", "Любовь", "Вера"});
      fathers =
          cp({"Иванов", "Петров", "Сергеев", "Алексеев", "Николаев", "Андреев",
              "Юрьев", "Павлов", "Михайлов", "Викторов", "Дмитриев", "Олегов"});
      regions = cp({"Московская обл.", "Тверская обл.", "Краснодарский край",
                    "Республика Татарстан", "Амурская обл.", "Ярославская обл.",
                    "Свердловская обл.", "Приморский край"});
      towns = cp({"г. Тверь", "г. Казань", "г. Ярославль", "пос. Заречный",
                  "с. Ивановка", "г. Благовещенск", "ст. Каневская",
                  "г. Екатеринбург"});
      streets =
          cp({"ул. Ленина", "ул. Советская", "пр-т Мира", "ул. Набережная",
              "пер. Школьный", "ул. Садовая", "ш. Московское", "ул. Гагарина"});
      tips = cp({"ЮЛ", "ИП", "ФЛ"});
      errs = cp({"", "", "", "", "И", "О", "Г", "ИО"});
      okved = {"36.00", "01.11.1", "35.30.14", "03.22",
               "10.81", "37.00",   "55.10",    "19.20"};
      trader = text::Utf8ToCp1251("ИП ");
      female = text::Utf8ToCp1251("а");
      male_patronymic = text::Utf8ToCp1251("ич");
      female_patronymic = text::Utf8ToCp1251("на");
      house = text::Utf8ToCp1251(", д. ");
      flat = text::Utf8ToCp1251(", кв. ");
    }
  };

  // Surname, name and patronymic of a man or a woman.
  std::string Person(const Texts& t) {
    const bool woman = rng_.Next() % 2 != 0;
    std::string p = rng_.Pick(t.surnames);
    if (woman) p += t.female;
    p += ' ';
    p += rng_.Pick(woman ? t.female_names : t.male_names);
    p += ' ';
    p += rng_.Pick(t.fathers);
    p += woman ? t.female_patronymic : t.male_patronymic;
    return p;
  }

  std::string Address(const Texts& t) {
    std::string a = rng_.Digits(6) + ", ";
    a += rng_.Pick(t.regions) + ", ";
    a += rng_.Pick(t.towns) + ", ";
    a += rng_.Pick(t.streets) + t.house;
    a += std::to_string(1 + rng_.Next() % 120);
    if (rng_.Next() % 2 != 0)
      a += t.flat + std::to_string(1 + rng_.Next() % 300);
    return a;
  }

  Lcg rng_;
};

// The record image of a water user: a blank deletion byte, then each
// value left-aligned in its field and padded with blanks (619 bytes).
inline std::string RecordImage(const WaterUser& w) {
  std::string image = " ";
  for (int n = 0; n < kWaterUserFieldCount; ++n) {
    const size_t width = static_cast<size_t>(kWaterUserFields[n].width);
    image += w[static_cast<size_t>(n)].substr(0, width);
    image.append(width - std::min(width, w[static_cast<size_t>(n)].size()),
                 ' ');
  }
  return image;
}

}  // namespace vpdir::bench

#endif  // VPDIR_BENCH_BENCH_RANDOM_H_
