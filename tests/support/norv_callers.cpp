/*
 * Plays the network peers of a server under test with plain IPv4 sockets. connectFrom makes the
 * connection that sendAll, readExactly and peerStillConnected then work on, while silentUdpSocket
 * stands in for a server that never answers. The descriptors returned belong to the caller, who
 * must close them; the failure paths here close their own. withDescriptorLimit opens nothing and
 * just wraps a command line for ChildProcess.
 */
#include "norv_callers.h"

#include "norv_child_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace norvtest {

int connectFrom(const std::string& source, const std::string& host, int port, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before connect, because the TCP window scale is settled in the handshake.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Without this, small writes could be held back and joined together while earlier data is
    // unacknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton takes numeric addresses alone, so a name such as "localhost" fails here. The
    // source port stays 0, which lets the kernel choose one.
    if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 || inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool peerStillConnected(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    // A close by the peer moves the socket to CLOSE_WAIT and a reset to CLOSE, even while received
    // bytes are still unread.
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_ESTABLISHED;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test. send may take just a part, so the loop goes on from what was sent.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string readExactly(int fd, size_t n, int timeoutMs) {
    std::string got;
    // One deadline covers the whole read, so bytes that trickle in do not extend it.
    const long long end = monotonicMs() + timeoutMs;
    while (got.size() < n) {
        const long long left = end - monotonicMs();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char part[4096];
        // Never asks for more than is missing, so later bytes stay in the socket: for n = 5000, a
        // full first read of 4096 leaves at most 904 for the next.
        const ssize_t r = ::recv(fd, part, std::min(sizeof part, n - got.size()), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got.append(part, static_cast<size_t>(r));
    }
    return got;
}

// Because the port is bound, datagrams are queued instead of being answered with "port
// unreachable", and the sender has to run into its own time-out.
int silentUdpSocket(const std::string& address, int port, int* boundPort) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof a;
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    if (boundPort) *boundPort = ntohs(a.sin_port);
    return fd;
}

std::vector<std::string> withDescriptorLimit(int limit, const std::vector<std::string>& argv) {
    // The && keeps the program from running at all if the limit cannot be set, and exec lets it
    // keep the shell's pid.
    std::vector<std::string> wrapped = {"/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$@\"",
                                        "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

}  // namespace norvtest
