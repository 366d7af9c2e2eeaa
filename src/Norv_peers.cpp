/*
 * Decides whether the peer of a connected socket is let in, by comparing its address with this
 * host's own and with a list of textual IPv4 or IPv6 ranges. Peer and range addresses are brought
 * to one 16-byte form, so a single prefix comparison serves both families. Each check asks the
 * socket again and parses the list text again; nothing is kept between calls. Two text helpers at
 * the end recognise loopback names and cut the host out of a window path.
 */
#include "Norv_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

#include "TESSRAnet_fairShare_c.h"

namespace {

// An address as 16 bytes: IPv4 as an IPv4-mapped IPv6 address, so that an
// IPv4 entry also matches a caller on a dual-stack socket.
in6_addr mappedIPv4(const in_addr& v4) {
  in6_addr out;
  std::memset(&out, 0, sizeof out);
  out.s6_addr[10] = 0xff;
  out.s6_addr[11] = 0xff;
  std::memcpy(&out.s6_addr[12], &v4, 4);
  return out;
}

// Fails for families other than IPv4 and IPv6 and then leaves `out` unset, so callers must test
// the result first.
bool socketBytes(const sockaddr_storage& addr, in6_addr& out) {
  if (addr.ss_family == AF_INET6) {
    out = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
    return true;
  }
  if (addr.ss_family != AF_INET) return false;
  out = mappedIPv4(reinterpret_cast<const sockaddr_in&>(addr).sin_addr);
  return true;
}

bool isLoopback(const in6_addr& a) {
  return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

// An entry: the first `bits` bits of `base` (over the 16 bytes) must match.
struct Range {
  in6_addr base;
  int bits;
};

bool parseRange(const std::string& text, Range& out) {
  const size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  int width = 128;
  int offset = 0;  // an IPv4 range counts its bits after the 96 of the mapping
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    out.base = mappedIPv4(v4);
    width = 32;
    offset = 96;
  } else if (inet_pton(AF_INET6, address.c_str(), &out.base) != 1) {
    return false;
  }
  // Without a slash the whole address must match.
  int bits = width;
  if (slash != std::string::npos) {
    const char* first = text.c_str() + slash + 1;
    const char* last = text.c_str() + text.size();
    auto [end, error] = std::from_chars(first, last, bits);
    if (first == last || error != std::errc() || end != last || bits < 0 || bits > width) return false;
  }
  out.bits = offset + bits;
  return true;
}

bool inRange(const in6_addr& a, const Range& r) {
  const int whole = r.bits / 8;
  if (std::memcmp(a.s6_addr, r.base.s6_addr, (size_t)whole) != 0) return false;
  const int rest = r.bits % 8;
  // Also keeps a full 128-bit range, where `whole` is 16, from reading past the last byte.
  if (rest == 0) return true;
  const unsigned mask = (0xffu << (8 - rest)) & 0xffu;
  return (a.s6_addr[whole] & mask) == (r.base.s6_addr[whole] & mask);
}

bool peerBytes(int fd, in6_addr& out) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && socketBytes(peer, out);
}

}  // namespace

bool norvIsAllowEntry(const std::string& text) {
  Range scratch;
  return parseRange(text, scratch);
}

namespace {

bool onList(const in6_addr& have, const std::vector<std::string>& allowed) {
  for (const std::string& a : allowed) {
    Range want;
    // An entry that does not parse matches nothing and the search goes on.
    if (parseRange(a, want) && inRange(have, want)) return true;
  }
  return false;
}

// True when `have`, the peer of fd, is this host: loopback, or the very
// address that the connection reached here.
bool isThisHost(int fd, const in6_addr& have) {
  if (isLoopback(have)) return true;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  in6_addr here;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && socketBytes(local, here) &&
         std::memcmp(&here, &have, sizeof have) == 0;
}

}  // namespace

NorvPeerCheck norvCheckPeer(int fd, const std::vector<std::string>& allowed, std::string* address) {
  // Cleared first, so that it is empty for a peer that is gone or of another family.
  if (address) address->clear();
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return NorvPeerCheck::GONE;
  in6_addr have;
  if (!socketBytes(peer, have)) return NorvPeerCheck::REFUSED;
  if (address) *address = TESSRAnet_fairShare_c::peerAddress(fd);
  // This host is let in even when the list is empty.
  return isThisHost(fd, have) || onList(have, allowed) ? NorvPeerCheck::ALLOWED : NorvPeerCheck::REFUSED;
}

bool norvPeerOnList(int fd, const std::vector<std::string>& allowed) {
  in6_addr have;
  return peerBytes(fd, have) && onList(have, allowed);
}

bool norvPeerIsThisHost(int fd) {
  in6_addr have;
  return peerBytes(fd, have) && isThisHost(fd, have);
}

bool norvIsLoopbackName(const std::string& host) {
  std::string name = host;
  // Takes "[::1]" as well as "::1"; inet_pton accepts no brackets.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (strcasecmp(name.c_str(), "localhost") == 0) return true;
  in_addr v4;
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// "%s<middle>%d": the host is what comes before the last <middle> that is
// followed by the window number alone.
std::string norvPathHost(const std::string& path, const char* pathFormat) {
  const std::string format = pathFormat ? pathFormat : "";
  const size_t host = format.find("%s"), number = format.find("%d");
  if (host != 0 || number == std::string::npos || number < 2) return "";
  const std::string middle = format.substr(2, number - 2);
  // With "%s_perfmon_%d", "a_perfmon_b_perfmon_3" gives the host "a_perfmon_b".
  const size_t at = path.rfind(middle);
  if (at == std::string::npos || at == 0) return "";
  const std::string digits = path.substr(at + middle.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return "";
  return path.substr(0, at);
}
