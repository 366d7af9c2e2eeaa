#ifndef NORV_CALLERS_H
#define NORV_CALLERS_H

// Callers of a server as a test plays them: from a source address of its
// choosing (127.0.0.2 and up are this host's too, but each a caller address
// of its own), sending bytes, waiting for an answer of a known size.

#include <string>
#include <vector>

namespace norvtest {

// A TCP connection from the local address `source` to host:port (blocking,
// close-on-exec), with the receive buffer set first when receiveBuffer > 0;
// -1 when it cannot be made.
int connectFrom(const std::string& source, const std::string& host, int port, int receiveBuffer = 0);

// True while the peer of the TCP connection fd has neither closed nor reset
// it, whatever it sent that is still unread (its state, not its bytes).
bool peerStillConnected(int fd);

// Sends all of bytes (blocking); false once the peer has gone.
bool sendAll(int fd, const std::string& bytes);

// Exactly n bytes read from fd within timeoutMs; shorter when they did not
// all come (the peer closed, or time ran out).
std::string readExactly(int fd, size_t n, int timeoutMs);

// A UDP socket bound to address:port (port 0: a free one) that nobody reads:
// an SNMP agent or name server that is down. *boundPort (when given) gets its
// port; -1 when it cannot be made.
int silentUdpSocket(const std::string& address, int port = 0, int* boundPort = nullptr);

// argv run with its descriptor limit (soft and hard) set to `limit`.
std::vector<std::string> withDescriptorLimit(int limit, const std::vector<std::string>& argv);

}  // namespace norvtest

#endif
