#ifndef NORV_WIRE_H
#define NORV_WIRE_H

// Message bytes built by hand, for tests that speak to a server or reader
// the way a broken or hostile peer would. Every integer on the wire is
// big-endian 32-bit; a text is sent either with one 0 byte after it or after
// its 32-bit length, depending on the message. Where the toolkit has an
// encoder of its own (buildPutMessage), tests use that instead.
//
//   std::string request = norvtest::Wire().i32(7).nulText("name").lengthText("x").bytes;

#include <cstdint>
#include <string>

namespace norvtest {

struct Wire {
  std::string bytes;

  // A 32-bit integer, big-endian; negative values as their two's complement.
  Wire& i32(int64_t value) {
    const auto u = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((u >> shift) & 0xff));
    return *this;
  }
  // The text and one 0 byte after it.
  Wire& nulText(const std::string& text) {
    bytes += text;
    bytes.push_back('\0');
    return *this;
  }
  // The text's length as a 32-bit integer, then the text (no 0 byte).
  Wire& lengthText(const std::string& text) { return i32(static_cast<int64_t>(text.size())).raw(text); }
  // Bytes as they are.
  Wire& raw(const std::string& data) {
    bytes += data;
    return *this;
  }
  // A frame: the length of `body` as a 32-bit integer, then `body`.
  Wire& frame(const std::string& body) { return lengthText(body); }

  size_t size() const { return bytes.size(); }
};

// The big-endian 32-bit integer at the start of `data` (which holds at least 4 bytes).
inline int32_t readI32(const char* data) {
  uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u = (u << 8) | static_cast<unsigned char>(data[k]);
  return static_cast<int32_t>(u);
}

}  // namespace norvtest

#endif
