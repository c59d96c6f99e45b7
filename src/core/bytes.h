// Byte-order helpers. Encode/Decode work on raw memory and never check
// bounds: callers check sizes against the buffer first.
#ifndef VPDIR_CORE_BYTES_H_
#define VPDIR_CORE_BYTES_H_

#include <cstdint>
#include <cstring>

namespace vpdir::core {

inline uint16_t DecodeLE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // b[1] << 8 is computed in int after promotion, and the outer cast trims it back to 16 bits.
  // Bytes 34 12 give 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t DecodeLE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // Each byte is widened to uint32_t before shifting, so b[3] << 24 cannot reach the sign bit of a
  // promoted int. Bytes 01 02 03 04 give 0x04030201.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t DecodeLE64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // The low 32-bit half comes from the first four bytes, the high half from the next four.
  return static_cast<uint64_t>(DecodeLE32(b)) |
         (static_cast<uint64_t>(DecodeLE32(b + 4)) << 32);
}
inline uint16_t DecodeBE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t DecodeBE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (static_cast<uint32_t>(b[0]) << 24) |
         (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
inline uint64_t DecodeBE64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // This mirrors DecodeLE64, except that the first four bytes are the high half.
  return (static_cast<uint64_t>(DecodeBE32(b)) << 32) | DecodeBE32(b + 4);
}
inline double DecodeLEDouble(const void* p) {
  uint64_t u = DecodeLE64(p);
  double d;
  // memcpy moves the bit pattern into the double unchanged, instead of converting the integer's
  // value.
  std::memcpy(&d, &u, sizeof d);
  return d;
}

inline void EncodeLE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  // The casts keep the low eight bits of each shifted value, so 0x1234 writes 34 12.
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void EncodeLE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}
inline void EncodeLE64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  EncodeLE32(b, static_cast<uint32_t>(v));
  EncodeLE32(b + 4, static_cast<uint32_t>(v >> 32));
}
inline void EncodeBE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  // In big-endian order the high byte goes first, so 0x1234 writes 12 34.
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}
inline void EncodeBE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}
inline void EncodeBE64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  EncodeBE32(b, static_cast<uint32_t>(v >> 32));
  EncodeBE32(b + 4, static_cast<uint32_t>(v));
}
inline void EncodeLEDouble(void* p, double d) {
  uint64_t u;
  // Copies the double's bits into an integer, then writes them little-endian, the reverse of
  // DecodeLEDouble.
  std::memcpy(&u, &d, sizeof u);
  EncodeLE64(p, u);
}

}  // namespace vpdir::core

#endif  // VPDIR_CORE_BYTES_H_
