// Whole-file reads and writes and byte surgery, independent of the code
// under test; little- and big-endian numbers as bytes to patch in; bytes
// as hex.
#ifndef VPDIR_TESTS_SUPPORT_FILE_BYTES_H_
#define VPDIR_TESTS_SUPPORT_FILE_BYTES_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace vpdir::test_support {

// The bytes of a file; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file's contents with bytes.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The bytes of a file as numbers; empty when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& path,
                           const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes of a file in place.
inline void Patch(const std::string& path, uint64_t offset,
                  const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

// A file of the test data (tests/data/...).
inline std::string DataFile(const std::string& name) {
  return std::string(VPDIR_SOURCE_DIR) + "/tests/data/" + name;
}

// Two lower-case hex digits per byte.
inline std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : bytes) {
    out += kDigits[ch >> 4];
    out += kDigits[ch & 15];
  }
  return out;
}

inline std::string LE16(uint16_t v) {
  std::string s(2, '\0');
  core::EncodeLE16(s.data(), v);
  return s;
}
inline std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  core::EncodeLE32(s.data(), v);
  return s;
}
inline std::string BE32(uint32_t v) {
  std::string s(4, '\0');
  core::EncodeBE32(s.data(), v);
  return s;
}

}  // namespace vpdir::test_support

#endif  // VPDIR_TESTS_SUPPORT_FILE_BYTES_H_
