#ifndef NORV_PEERS_H
#define NORV_PEERS_H

#include <string>
#include <vector>

// Allow-lists of the daemons' callers, as numeric IPv4 or IPv6 addresses.

// True for a numeric IPv4 or IPv6 address.
bool norvIsNumericAddress(const std::string& text);

// True when the peer of the connected socket fd is on `allowed`; an empty
// list allows the loopback addresses only. False when fd has no peer.
bool norvPeerAllowed(int fd, const std::vector<std::string>& allowed);

#endif
