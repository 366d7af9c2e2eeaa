#ifndef NORV_PEERS_H
#define NORV_PEERS_H

#include <string>
#include <vector>

// Allow-lists of the servers' callers. An entry is a numeric IPv4 or IPv6
// address, or a range of them written ADDR/BITS (10.1.0.0/16, fd00::/8).

// True for a well-formed entry.
bool norvIsAllowEntry(const std::string& text);

// What a server learns of the caller on a connected socket.
enum class NorvPeerCheck {
  ALLOWED,  // on the allow-list
  REFUSED,  // connected, but not on the allow-list
  GONE,     // the caller has already closed the connection (no peer left)
};

// Checks the caller on the connected socket fd: this host (see
// norvPeerIsThisHost) is always served, any other caller only when it is on
// `allowed`. With `address`, the peer's numeric address is stored there
// (empty when it has gone).
NorvPeerCheck norvCheckPeer(int fd, const std::vector<std::string>& allowed, std::string* address = nullptr);

// True when the peer of the connected socket fd is on `allowed` itself,
// whichever host it is. False when fd has no peer or the list is empty.
bool norvPeerOnList(int fd, const std::vector<std::string>& allowed);

// True when the peer of fd is this host: a loopback address, or the very
// address that the connection reached here. False when fd has no peer.
bool norvPeerIsThisHost(int fd);

// True for a name of this host's loopback: "localhost" (in any case, with
// or without a final "."), an IPv4 address in 127.0.0.0/8 or "::1" (with or
// without brackets). In a field of a viewer copy such a name means the
// owner copy's host.
bool norvIsLoopbackName(const std::string& host);

// The host at the front of a window path made from pathFormat (a format
// such as "%s_snmp_query_%d": the host name, then a fixed text, then the
// window number); "" when the path does not have that form.
std::string norvPathHost(const std::string& path, const char* pathFormat);

#endif
