#include "text/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace vpdir::text {
namespace {

std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

// One byte through the C library's converter; "" when it has no mapping.
std::string IconvByte(const char* code_page, unsigned char byte) {
  iconv_t cd = iconv_open("UTF-8", code_page);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << code_page;
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* inp = in;
  char* outp = out;
  size_t inleft = 1;
  size_t outleft = sizeof out;
  const size_t rc = iconv(cd, &inp, &inleft, &outp, &outleft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "";
  return std::string(out, outp - out);
}

TEST(Codepage, Utf8TablesAgreeWithTheCLibrary) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(Cp866ToUtf8(byte), IconvByte("CP866", b)) << b;
    if (b == 0x98) continue;  // undefined in Windows-1251
    EXPECT_EQ(Cp1251ToUtf8(byte), IconvByte("CP1251", b)) << b;
  }
  EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xC2\x98");
}

TEST(Codepage, EveryByteSurvivesUtf8) {
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(AllBytes())), AllBytes());
  EXPECT_EQ(Utf8ToCp866(Cp866ToUtf8(AllBytes())), AllBytes());
}

TEST(Codepage, Utf8WithoutAForm) {
  struct Case {
    const char* utf8;
    const char* cp1251;
    const char* cp866;
  };
  const Case cases[] = {
      {"Жё №5",
       "\xC6\xB8 \xB9"
       "5",
       "\x86\xF1 \xFC"
       "5"},
      {"€", "\x88", "?"},
      {"漢", "?", "?"},
      {"a\xFFz", "a?z", "a?z"},        // not UTF-8 at all
      {"\xD0", "?", "?"},              // truncated sequence
      {"\xC0\xAF", "??", "??"},        // overlong '/'
      {"\xED\xA0\x80", "???", "???"},  // a surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251) << c.utf8;
    EXPECT_EQ(Utf8ToCp866(c.utf8), c.cp866) << c.utf8;
  }
}

// Every character that both code pages have converts to itself and back:
// all Cyrillic letters, Ё/ё, №, and the rest of the common set.
TEST(Codepage, OemConversionKeepsCommonCharacters) {
  int common = 0;
  for (int b = 0; b < 256; ++b) {
    const std::string ansi(1, static_cast<char>(b));
    const std::string utf8 = Cp1251ToUtf8(ansi);
    const std::string oem = Utf8ToCp866(utf8);
    if (oem == "?" && b != '?') continue;  // not in code page 866
    ++common;
    EXPECT_EQ(AnsiToOem(ansi), oem) << b;
    EXPECT_EQ(OemToAnsi(oem), ansi) << b;
  }
  // 128 ASCII, 66 Russian letters, and Є є Ї ї Ў ў ° · ¤ № nbsp.
  EXPECT_EQ(common, 128 + 66 + 11);

  const std::string russian = Utf8ToCp1251(
      "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
      "абвгдеёжзийклмнопрстуфхцчшщъыьэюя№");
  EXPECT_EQ(Cp866ToUtf8(AnsiToOem(russian)), Cp1251ToUtf8(russian));
  std::string buf = AnsiToOem(russian);
  OemToAnsi(buf.data(), buf.size());
  EXPECT_EQ(buf, russian);
}

// A text converts as its bytes do one by one, whatever its length and
// wherever the letters, the ASCII and the other high bytes stand in it (the
// conversion takes 16 bytes at a time, the last 16 overlapping).
TEST(Codepage, TextConvertsAsItsBytes) {
  using InPlace = void (*)(char*, size_t);
  const InPlace kInPlace[] = {OemToAnsi, AnsiToOem};
  const std::string all = AllBytes();
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  // Bytes drawn from: everything, ASCII with rare high bytes, the Russian
  // letters of either code page.
  const std::string letters =
      "\x80\x9F\xA0\xAF\xE0\xEF\xC0\xDF\xF0\xFF\xF1\xB0 az09";
  for (int mix = 0; mix < 3; ++mix) {
    for (size_t len = 0; len <= 80; ++len) {
      std::string text;
      for (size_t i = 0; i < len; ++i) {
        const uint32_t r = next();
        text += mix == 0   ? all[r % 256]
                : mix == 1 ? (r % 16 == 0 ? all[128 + r % 128] : 'a' + r % 26)
                           : letters[r % letters.size()];
      }
      for (int dir = 0; dir < 2; ++dir) {
        const InPlace convert = kInPlace[dir];
        std::string whole = text;
        convert(whole.data(), whole.size());
        std::string bytes = text;
        for (char& c : bytes) convert(&c, 1);
        EXPECT_EQ(whole, bytes)
            << "mix " << mix << " length " << len << " direction " << dir;
      }
    }
  }
}

TEST(Codepage, CharactersWithoutCounterpart) {
  struct Case {
    const char* from;  // UTF-8
    const char* to;    // UTF-8
  };
  const Case to_oem[] = {
      {"«»", "<>"},   {"—–", "--"}, {"„“”", "\"\"\""}, {"ІіЈѕ", "IiJs"},
      {"ЃҐќ", "ГГк"}, {"•", "∙"},   {"€™†", "???"},    {"Љ", "?"},
  };
  for (const Case& c : to_oem) {
    EXPECT_EQ(Cp866ToUtf8(AnsiToOem(Utf8ToCp1251(c.from))), c.to) << c.from;
  }
  const Case to_ansi[] = {
      {"│║─═", "||--"},
      {"┌╬╝┤", "++++"},
      {"░▓█■√", "?????"},
      {"∙", "•"},
  };
  for (const Case& c : to_ansi) {
    EXPECT_EQ(Cp1251ToUtf8(OemToAnsi(Utf8ToCp866(c.from))), c.to) << c.from;
  }
}

TEST(Codepage, CaseConversion) {
  struct Case {
    const char* lower;  // UTF-8
    const char* upper;
  };
  const Case cases[] = {
      {"abcxyz", "ABCXYZ"},
      {"абвгдеёжзийклмнопрстуфхцчшщъыьэюя",
       "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"},
      {"ђѓљњќћџўјґєїіѕ", "ЂЃЉЊЌЋЏЎЈҐЄЇІЅ"},
      {"12 №«»-_.", "12 №«»-_."},
  };
  for (const Case& c : cases) {
    const std::string lower = Utf8ToCp1251(c.lower);
    const std::string upper = Utf8ToCp1251(c.upper);
    EXPECT_EQ(UpperAnsi(lower), upper) << c.lower;
    EXPECT_EQ(LowerAnsi(upper), lower) << c.upper;
    EXPECT_EQ(UpperAnsi(upper), upper) << c.upper;
    for (size_t i = 0; i < lower.size(); ++i) {
      EXPECT_EQ(UpperAnsi(lower[i]), upper[i]);
      EXPECT_EQ(LowerAnsi(upper[i]), lower[i]);
      EXPECT_EQ(UpperTable()[static_cast<unsigned char>(lower[i])],
                static_cast<unsigned char>(upper[i]));
    }
  }
  // µ has no capital in Windows-1251 and stays.
  EXPECT_EQ(UpperAnsi(Utf8ToCp1251("µ")), Utf8ToCp1251("µ"));
}

TEST(Codepage, CompareTextI) {
  struct Case {
    const char* a;  // UTF-8
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"Inn", "INN", 0},  {"ёлка", "ЁЛКА", 0}, {"ИНН.xls", "инн.XLS", 0},
      {"abc", "abd", -1}, {"ab", "abc", -1},   {"б", "А", 1},
      {"Z", "а", -1},  // byte order: Latin before Cyrillic
      {"", "", 0},
  };
  for (const Case& c : cases) {
    const int r = CompareTextI(Utf8ToCp1251(c.a), Utf8ToCp1251(c.b));
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace vpdir::text
