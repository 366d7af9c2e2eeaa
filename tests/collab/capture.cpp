/*
 * Builds the bytes a put message must have, and reads forwarded puts back into path, key and data
 * while keeping the raw bytes for exact comparison.
 */
#include "capture.h"

#include <cstring>

#include "Norv_recordReader.h"
#include "norv_wire.h"

std::string putMessage(const char* path, const char* key, const std::string& data) {
  norvtest::Wire m;
  m.raw(std::string(1, '\1'));
  if (path) {
    m.lengthText(std::string(path, std::strlen(path) + 1));
  } else {
    // A null path is a bare zero length, whereas an empty path would have length 1 for its NUL.
    m.i32(0);
  }
  return m.lengthText(std::string(key, std::strlen(key) + 1)).lengthText(data).bytes;
}

CapturedPut Capture::next(int timeoutMs) {
  CapturedPut out;
  char* buf = nullptr;
  int len = 0;
  if (link.read(&buf, &len, TESSRAnet_tcpReflectorClient_c::BLOCKING, timeoutMs) != TESSRAnet_tcpReflectorClient_c::OK)
    return out;
  out.raw.assign(buf, static_cast<size_t>(len));
  delete[] buf;
  // Any other message keeps its raw bytes but leaves path, key and data empty.
  if (out.raw.empty() || out.raw[0] != 1) return out;
  Norv_recordReader_c in(out.raw.data() + 1, len - 1);
  std::string path, key;
  in.readText(path, 1 << 20);
  in.readText(key, 1 << 20);
  in.readText(out.data, 1 << 24);
  if (!path.empty()) path.pop_back();
  if (!key.empty()) key.pop_back();
  out.path = path;
  out.key = key;
  return out;
}

void Capture::put(const char* path, const char* key, const std::string& data) {
  std::string m = putMessage(path, key, data);
  int len = static_cast<int>(m.size());
  link.write(m.data(), &len);
}
