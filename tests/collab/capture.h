#ifndef NORV_CAPTURE_H
#define NORV_CAPTURE_H

// A plain client of the key/value server that keeps the raw bytes of every
// put the server forwards to it, and can put raw bytes itself.

#include <memory>
#include <string>

#include "TESSRAnet_tcpReflectorClient_c.h"

struct CapturedPut {
  std::string path;  // without its NUL
  std::string key;   // without its NUL
  std::string data;  // as put
  std::string raw;   // the whole message
};

class Capture {
 public:
  bool connect(int port) { return link.connectToServer("127.0.0.1", port) == TESSRAnet_tcpReflectorClient_c::OK; }
  // The next forwarded put; an empty raw text when none came in time.
  CapturedPut next(int timeoutMs = 3000);
  // Puts (path, key, data) as raw bytes (path null: no path).
  void put(const char* path, const char* key, const std::string& data);
  TESSRAnet_tcpReflectorClient_c link;
};

// The put message for (path, key, data) as the system must write it.
std::string putMessage(const char* path, const char* key, const std::string& data);

#endif
