#include "capture.h"

#include <cstring>

#include "Norv_recordReader.h"

std::string be32(int v) {
  unsigned u = static_cast<unsigned>(v);
  char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
               static_cast<char>(u)};
  return std::string(b, 4);
}

std::string putMessage(const char* path, const char* key, const std::string& data) {
  std::string m(1, '\1');
  if (path) {
    m += be32(static_cast<int>(std::strlen(path)) + 1) + std::string(path, std::strlen(path) + 1);
  } else {
    m += be32(0);
  }
  m += be32(static_cast<int>(std::strlen(key)) + 1) + std::string(key, std::strlen(key) + 1);
  m += be32(static_cast<int>(data.size())) + data;
  return m;
}

CapturedPut Capture::next(int timeoutMs) {
  CapturedPut out;
  char* buf = nullptr;
  int len = 0;
  if (link.read(&buf, &len, TESSRAnet_tcpReflectorClient_c::BLOCKING, timeoutMs) != TESSRAnet_tcpReflectorClient_c::OK)
    return out;
  out.raw.assign(buf, static_cast<size_t>(len));
  delete[] buf;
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
