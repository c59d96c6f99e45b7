/*
 * Checks the fixed code lists: the water administrations with their four-digit codes and the 15
 * names, the regions, the OKPF and OKFS classifiers with their indentation, the TIP kinds, the
 * short-name map and its lookup, and the OKVED list with its file loader. The lists hold
 * Windows-1251 text, so entries are turned to UTF-8 with U before they are compared, and literals
 * are turned to Windows-1251 with W for lookups. LoadOkved runs on files written to a temporary
 * directory so that each error message it raises can be checked.
 */
#include "app/code_lists.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "text/codepage.h"

namespace vpdir::app {
namespace {

std::string W(const std::string& utf8) { return text::Utf8ToCp1251(utf8); }
std::string U(const std::string& ansi) { return text::Cp1251ToUtf8(ansi); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

TEST(CodeListsTest, Administrations) {
  const auto& sp = SpBvu0();
  ASSERT_EQ(sp.size(), 99u);
  EXPECT_EQ(U(sp.front()), "0100;Амурское БВУ");
  EXPECT_EQ(U(sp[9]), "0200;Байкалводресурсы (Республика Бурятия)");
  EXPECT_EQ(U(sp[38]), "0607;ОВР по Донецкой Народной Республ");
  EXPECT_EQ(U(sp[52]), "0805;ОВР по Республике Северная Осетия-Алания");
  EXPECT_EQ(U(sp[78]), "1301;ОВР по С.-Петербургу и Ленинградской обл");
  EXPECT_EQ(U(sp.back()), "1508;ОВР по Ямало-Ненецкому АО");
  std::set<std::string> codes;
  for (const std::string& entry : sp) {
    // Every entry must start with four digits and a semicolon and have at least one name character
    // after them.
    ASSERT_GE(entry.size(), 6u);
    EXPECT_TRUE(IsDigit(entry[0]) && IsDigit(entry[1]) && IsDigit(entry[2]) &&
                IsDigit(entry[3]) && entry[4] == ';')
        << U(entry);
    codes.insert(entry.substr(0, 4));
  }
  EXPECT_EQ(codes.size(), 99u);  // no code twice

  const auto& names = Administrations();
  ASSERT_EQ(names.size(), 15u);
  EXPECT_EQ(U(names[0]), "Амурское БВУ");
  EXPECT_EQ(U(names[2]), "Верхне-Волжское БВУ");
  EXPECT_EQ(U(names[14]), "Нижне-Обское БВУ");

  const std::string line = ChoiceLine(sp[38]);
  // ChoiceLine puts the name in the first 80 characters, padded with blanks or cut, and the code
  // after it: 80 + 4 = 84.
  ASSERT_EQ(line.size(), 84u);
  EXPECT_EQ(line.substr(80), "0607");
  EXPECT_EQ(U(line.substr(0, 33)), "ОВР по Донецкой Народной Республ ");
  EXPECT_EQ(ChoiceLine("0100;" + std::string(100, 'x')).substr(79),
            "x0100");  // a long name is cut
}

TEST(CodeListsTest, Regions) {
  const auto& regions = Regions();
  ASSERT_EQ(regions.size(), 90u);
  EXPECT_EQ(U(regions.front()), "01 Республика Адыгея (Адыгея)");
  EXPECT_EQ(U(regions[76]), "77 Москва");
  EXPECT_EQ(U(regions[79]), "83 Ненецкий автономный округ");
  EXPECT_EQ(U(regions.back()),
            "99 Иные территории, включая город и космодром Байконур");
  std::string previous;
  for (const std::string& r : regions) {
    EXPECT_TRUE(IsDigit(r[0]) && IsDigit(r[1]) && r[2] == ' ') << U(r);
    // Each two-digit code is compared as a string with the previous one, so codes must rise
    // strictly; the empty starting value sorts below any code.
    EXPECT_LT(previous, r.substr(0, 2));  // by code, each once
    previous = r.substr(0, 2);
  }
}

TEST(CodeListsTest, ClassifiersWithTheirBlanks) {
  const auto& okpf = OkpfList();
  ASSERT_EQ(okpf.size(), 40u);
  EXPECT_EQ(U(okpf[0]),
            "39  ЮРИДИЧЕСКИЕ ЛИЦА, ЯВЛЯЮЩИЕСЯ КОММЕРЧЕСКИМИ ОРГАНИЗАЦИЯМИ");
  EXPECT_EQ(U(okpf[1]), "40    Унитарные предприятия");
  EXPECT_EQ(U(okpf[2]),
            "41      Унитарные предприятия, основанные на праве оперативного "
            "управления");
  EXPECT_EQ(U(okpf[5]), "48    Хозяйственные товарищества и общества");
  EXPECT_EQ(U(okpf[14]),
            "70  ЮРИДИЧЕСКИЕ ЛИЦА, ЯВЛЯЮЩИЕСЯ НЕКОММЕРЧЕСКИМИ ОРГАНИЗАЦИЯМИ");
  EXPECT_EQ(U(okpf[39]), "99  ОРГАНИЗАЦИИ БЕЗ ПРАВ ЮРИДИЧЕСКОГО ЛИЦА");
  const auto& okfs = OkfsList();
  ASSERT_EQ(okfs.size(), 33u);
  EXPECT_EQ(U(okfs[0]), "10  РОССИЙСКАЯ СОБСТВЕННОСТЬ");
  EXPECT_EQ(U(okfs[8]),
            "15  Собственность общественных и религиозных организаций "
            "(объединений)");
  EXPECT_EQ(U(okfs[32]), "61  Собственность государственных корпораций");
  for (const std::string& e : okfs) {
    EXPECT_TRUE(IsDigit(e[0]) && IsDigit(e[1]) && e.substr(2, 2) == "  " &&
                e[4] != ' ')
        << U(e);
  }
  for (const std::string& e : okpf) {
    const std::string code = e.substr(0, 2);
    // The number of blanks after the code shows the level: 2 for the top groups 39, 70 and 99, 4
    // for 40 and 48, and 6 for the rest. find_first_not_of from position 2 must land just past
    // them.
    const size_t blanks = code == "39" || code == "70" || code == "99" ? 2
                          : code == "40" || code == "48"               ? 4
                                                                       : 6;
    EXPECT_EQ(e.find_first_not_of(' ', 2), 2 + blanks) << U(e);
  }
  ASSERT_EQ(TipList().size(), 3u);
  // Joined in UTF-8, the three kinds must read ЮЛ, ИП, ФЛ in that order.
  EXPECT_EQ(U(TipList()[0]) + U(TipList()[1]) + U(TipList()[2]), "ЮЛИПФЛ");
}

TEST(CodeListsTest, ShortNames) {
  EXPECT_EQ(U(ShortNameMap()),
            "АМУРБВУ,01;БАЙКАЛ,02;ВВБВУ,03;ВОБВУ,04;КУББВУ,10;ДБВУ,06;ДПБВУ,"
            "05;ЕБВУ,07;ЗКАСПБВУ,08;КАМБВУ,09;ЛЕНБВУ,11;МОБВУ,12;НВБВУ,14;"
            "НЛБВУ,13;НОБВУ,15;");
  struct Case {
    const char* name;
    std::optional<std::string> bvu;
  } cases[] = {
      {"АМУРБВУ", "0100"},
      {"НЛБВУ", "1300"},
      {"КУББВУ", "1000"},
      {"НОБВУ", "1500"},
      {"ДБВУ", "0600"},
      {"ЕБВУ", "0700"},
      {"БАЙКАЛ", "0200"},
      {"ЗКАСП", "0800"},  // a piece of a longer name
      {"БВУ", "0100"},    // the first place it occurs
      {"ВБВУ", "0300"},   // inside ВВБВУ, before ВОБВУ
      {"01", "0200"},     // found at "01;", the number after the next comma
      {"", std::nullopt},
      {"ЦЕНТРБВУ", std::nullopt},
      {"Амурбву", std::nullopt},  // callers capitalise first
  };
  // As the cases show, the lookup finds the first place the name occurs in the map, takes the two
  // digits after the next comma and appends 00. No match, or an empty name, gives no value, and
  // the match is case-sensitive.
  for (const Case& c : cases) {
    EXPECT_EQ(BvuOfShortName(W(c.name)), c.bvu) << c.name;
  }
}

TEST(CodeListsTest, Okved) {
  const auto& okved = OkvedList();
  ASSERT_EQ(okved.size(), 1849u);
  EXPECT_EQ(U(okved.front()),
            "01        Сельское хозяйство, охота и предоставление услуг в этих "
            "областях");
  // The list ends with an entry that is a single blank, the same last line the loader requires of
  // the file.
  EXPECT_EQ(okved.back(), " ");
  EXPECT_EQ(U(okved[okved.size() - 2]),
            "99.00     Деятельность экстерриториальных организаций");
  int notes = 0;
  for (size_t i = 0; i < okved.size(); ++i) {
    const std::string entry = U(okved[i]);
    // Entries are lines in a fixed-column layout, so a note wraps over two entries. Both entries
    // are checked, and the entry before each note is the code the note belongs to.
    if (entry.rfind("(введен   Изменением 2/2011 ОКВЭД", 0) == 0) {
      ++notes;
      EXPECT_EQ(U(okved[i + 1]), "от        17.06.2011 N 134-ст)");
      EXPECT_EQ(U(okved[i - 1]).substr(0, 10),
                notes == 1 ? "74.60.1   " : "74.60.2   ");
    }
  }
  EXPECT_EQ(notes, 2);
  EXPECT_NO_THROW(OkvedFileName());
}

class OkvedFileTest : public ::testing::Test {
 protected:
  // Writes the bytes to okved.txt in the test's temporary directory and returns its path; each
  // call replaces the same file.
  std::string Write(const std::string& bytes) {
    const std::string path = dir_.File("okved.txt");
    test_support::WriteFile(path, bytes);
    return path;
  }
  test_support::TempDir dir_{"okved_test."};
};

TEST_F(OkvedFileTest, DamagedFilesAreClearErrors) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no file
    const char* error;                 // UTF-8 tail of the message
  } cases[] = {
      {"missing", std::nullopt, " не найден или не читается"},
      {"cut short", "01        Сельское хозяйство\n01.1      Растениеводство\n",
       " повреждён: нет последней пустой строки"},
      {"empty", "", " повреждён: нет последней пустой строки"},
      {"not in Windows-1251", "01        汉字\n \n",
       " повреждён: не текст в кодировке UTF-8 из знаков Windows-1251"},
      {"not UTF-8", "01        \xD1\xE5\xEB\xFC\xF1\xEA\xEE\xE5\n \n",
       " повреждён: не текст в кодировке UTF-8 из знаков Windows-1251"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing case points at none.txt, which is never written.
    const std::string path = c.bytes ? Write(*c.bytes) : dir_.File("none.txt");
    try {
      LoadOkved(path);
      ADD_FAILURE() << "loaded";
    } catch (const CodeListError& e) {
      // The message is held in Windows-1251; the path appears in it as given, followed by the
      // case's tail.
      EXPECT_EQ(U(e.what()), "Файл классификатора ОКВЭД " + path + c.error);
    }
  }
  // A good file loads with its CRLF line ends dropped, its text turned to Windows-1251, and its
  // final one-blank line kept as an entry.
  EXPECT_EQ(LoadOkved(Write("01        Растениеводство\r\n \r\n")),
            (std::vector<std::string>{W("01        Растениеводство"), " "}));
}

}  // namespace
}  // namespace vpdir::app
