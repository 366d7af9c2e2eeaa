#include "Norv_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

bool isLoopback(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in&>(addr).sin_addr.s_addr) >> 24) == 127;
  if (addr.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

// The peer's address as 16 bytes: IPv4 as an IPv4-mapped IPv6 address, so
// that an IPv4 entry also matches a caller on a dual-stack socket.
bool peerBytes(const sockaddr_storage& addr, in6_addr& out) {
  if (addr.ss_family == AF_INET6) {
    out = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
    return true;
  }
  if (addr.ss_family != AF_INET) return false;
  std::memset(&out, 0, sizeof out);
  out.s6_addr[10] = 0xff;
  out.s6_addr[11] = 0xff;
  std::memcpy(&out.s6_addr[12], &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, 4);
  return true;
}

bool entryBytes(const std::string& text, in6_addr& out) {
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memset(&out, 0, sizeof out);
    out.s6_addr[10] = 0xff;
    out.s6_addr[11] = 0xff;
    std::memcpy(&out.s6_addr[12], &v4, 4);
    return true;
  }
  return inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

}  // namespace

bool norvIsNumericAddress(const std::string& text) {
  in6_addr scratch;
  return entryBytes(text, scratch);
}

NorvPeerCheck norvCheckPeer(int fd, const std::vector<std::string>& allowed, std::string* address) {
  if (address) address->clear();
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return NorvPeerCheck::GONE;
  in6_addr have;
  const bool known = peerBytes(peer, have);
  if (address && known) {
    char text[INET6_ADDRSTRLEN] = "";
    if (IN6_IS_ADDR_V4MAPPED(&have))
      inet_ntop(AF_INET, &have.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &have, text, sizeof text);
    *address = text;
  }
  if (allowed.empty()) return isLoopback(peer) ? NorvPeerCheck::ALLOWED : NorvPeerCheck::REFUSED;
  if (!known) return NorvPeerCheck::REFUSED;
  for (const std::string& a : allowed) {
    in6_addr want;
    if (entryBytes(a, want) && std::memcmp(&want, &have, sizeof have) == 0) return NorvPeerCheck::ALLOWED;
  }
  return NorvPeerCheck::REFUSED;
}

bool norvPeerAllowed(int fd, const std::vector<std::string>& allowed) {
  return norvCheckPeer(fd, allowed) == NorvPeerCheck::ALLOWED;
}
