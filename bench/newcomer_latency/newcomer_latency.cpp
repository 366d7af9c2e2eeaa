// How long a good caller waits while other callers misbehave, through real
// servers on loopback:
//   keyhub    64 clients from 127.0.0.1-4, each with a 4 KiB receive buffer,
//             send five fetches of a 1 MiB value every 10 ms and never read;
//             meanwhile a newcomer from 127.0.0.5 says HELLO every 100 ms.
//             Prints the newcomers' wait (median, 90th percentile, longest),
//             how many flooders the server dropped, and its resident memory.
//   tpserver  16 clients each start a 60 s UDP_RR test and go away at once
//             (their control connections close, as when they are killed);
//             then a good client asks for the connection check. Prints its
//             wait.
//   newcomer_latency [keyhub|tpserver|both] [--seconds N] [--keyhub PATH] [--tpserver PATH]
// Bounded in count and time; loopback only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TESSRAdb_server_c.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: a wait of 0.9 ms counts as 0. The steady clock keeps waits and
// deadlines unaffected by changes to the system time.
long msSince(Clock::time_point t) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A server as a child process whose standard output is read for its port.
class Server {
public:
    // Call once per object: pid_ and out_ hold a single child. posix_spawn does not search PATH,
    // so argv[0] must be a path to the program.
    bool start(const std::vector<std::string>& argv) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<char*> words;
        for (const std::string& w : argv) words.push_back(const_cast<char*>(w.c_str()));
        words.push_back(nullptr);
        const int r = posix_spawn(&pid_, words[0], &actions, nullptr, words.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy of the write end closed, port() sees end of file if the child
        // exits before it prints a line.
        close(pipeFds[1]);
        out_ = pipeFds[0];
        // pid_ has no defined value after a failed spawn; -1 keeps the destructor from signalling
        // an unrelated process.
        if (r != 0) pid_ = -1;
        return r == 0;
    }
    // The number at the end of the first line of output (within 10 s).
    int port() {
        std::string line;
        const auto began = Clock::now();
        while (msSince(began) < 10000) {
            pollfd p{out_, POLLIN, 0};
            // Polling in 50 ms slices lets the loop check its 10 s limit even when the child
            // prints nothing.
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') break;
            line += c;
        }
        // Takes the digits after the last non-digit: a line ending in ":4711" gives 4711. An empty
        // line, or one that does not end in a digit, gives 0, which the callers treat as a failed
        // start.
        const size_t digits = line.find_last_not_of("0123456789");
        return std::atoi(line.c_str() + (digits == std::string::npos ? 0 : digits + 1));
    }
    // Reads the kernel's VmRSS figure for the child; -1 when the status file has no such line or
    // cannot be opened.
    long residentKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1;
    }
    // Runs on every return path of the two scenarios, so no server outlives its run; waitpid reaps
    // the killed child.
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Opens a connection whose client address is source, so that one process can pose as several
// hosts. Returns -1 on failure; otherwise the caller owns the descriptor.
int connectFrom(const char* source, int port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before connect, because the TCP handshake already advertises a window based on the
    // receive buffer.
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons((uint16_t)port);
    // The port in from is still 0, so bind fixes only the address and the kernel picks a free
    // port.
    if (bind(fd, (sockaddr*)&from, sizeof from) != 0 || connect(fd, (sockaddr*)&to, sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE.
bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

// n bytes within timeoutMs, or fewer.
std::string readSome(int fd, size_t n, int timeoutMs) {
    std::string got;
    const auto began = Clock::now();
    while (got.size() < n && msSince(began) < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        // Never asks for more than is still missing, so bytes beyond n stay in the socket. Callers
        // compare the returned size with n to detect a close, an error or a time-out.
        const ssize_t r = recv(fd, buffer, std::min(sizeof buffer, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buffer, (size_t)r);
    }
    return got;
}

void appendBE32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back((char)((v >> shift) & 0xff));
}

// The length prefix counts the body alone, not its own four bytes.
std::string frame(const std::string& body) {
    std::string f;
    appendBE32(f, (uint32_t)body.size());
    return f + body;
}

// Each length includes the terminating zero byte: "big" and "v" are sent with lengths 4 and 2, 14
// bytes in all with the two length words.
std::string pathKey(const std::string& path, const std::string& key) {
    std::string s;
    appendBE32(s, (uint32_t)path.size() + 1);
    s += path;
    s.push_back('\0');
    appendBE32(s, (uint32_t)key.size() + 1);
    s += key;
    s.push_back('\0');
    return s;
}

// Asks the kernel for the TCP state instead of reading, so unread replies don't matter. Once the
// peer's close or reset has arrived, the state is no longer TCP_ESTABLISHED.
bool connected(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_ESTABLISHED;
}

// Nearest rank on a sorted copy, with p from 0 to 1. For ten values and p = 0.9, 0.9 * 9 + 0.5 =
// 8.6 selects index 8, the ninth smallest. Returns -1 for no values.
long percentile(std::vector<long> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5))];
}

int runKeyhub(const std::string& program, int seconds) {
    Server hub;
    if (!hub.start({program, "--port", "0"})) return 1;
    const int port = hub.port();
    if (port <= 0) return 1;
    const std::string value(1 << 20, 'f');
    std::string put(1, TESSRAdb_server_c::PUT_MESG);
    put += pathKey("big", "v");
    appendBE32(put, (uint32_t)value.size());
    put += value;
    const int writer = connectFrom("127.0.0.1", port);
    std::string hello(1, TESSRAdb_server_c::HELLO_MESG);
    appendBE32(hello, 1);
    appendBE32(hello, 0);
    // The put is stored once its sender's HELLO, sent after it, is answered.
    if (writer < 0 || !sendAll(writer, frame(put) + frame(hello)) || readSome(writer, 13, 10000).size() != 13) return 1;
    // Measured after the 1 MiB value is stored, so the growth reported at the end leaves the value
    // itself out.
    const long before = hub.residentKiB();

    std::vector<int> flooders;
    for (int i = 0; i < 64; ++i) {
        const std::string source = "127.0.0." + std::to_string(1 + i % 4);
        const int fd = connectFrom(source.c_str(), port, 4096);
        if (fd < 0) return 1;
        flooders.push_back(fd);
    }
    std::string fetches;
    // One framed fetch is 4 + 1 + 14 = 19 bytes, so 95 bytes ask for 5 MiB of replies. A full
    // round over 64 flooders requests 320 MiB.
    for (int i = 0; i < 5; ++i) fetches += frame(std::string(1, TESSRAdb_server_c::FETCH_MESG) + pathKey("big", "v"));
    std::atomic<bool> flooding{true};
    // The thread uses locals by reference and must be joined before this function returns. The
    // early returns all come before this point; one added between here and the join would end the
    // process.
    std::thread flood([&] {
        while (flooding) {
            for (int fd : flooders) {
                // MSG_DONTWAIT keeps one flooder with a full send buffer from stalling the others.
                // Failed sends are expected once the server drops a connection.
                const ssize_t sent = send(fd, fetches.data(), fetches.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                (void)sent;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<long> waits;
    long peak = before;
    int unanswered = 0;
    const auto began = Clock::now();
    // The limit is checked only between newcomers, so the last one may run past it by its own wait
    // of up to 20 s.
    while (msSince(began) < seconds * 1000) {
        const auto asked = Clock::now();
        const int fd = connectFrom("127.0.0.5", port);
        // The clock started before the connect, so the wait covers connection setup as well as the
        // answer. A failed connect or send counts as unanswered and stays out of the percentiles.
        const bool answered = fd >= 0 && sendAll(fd, frame(hello)) && readSome(fd, 13, 20000).size() == 13;
        if (answered)
            waits.push_back(msSince(asked));
        else
            ++unanswered;
        if (fd >= 0) close(fd);
        peak = std::max(peak, hub.residentKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    flooding = false;
    flood.join();
    // Counted after the flood has stopped but before the descriptors are closed below, while their
    // TCP state can still be queried.
    const long dropped = std::count_if(flooders.begin(), flooders.end(), [](int fd) { return !connected(fd); });
    std::printf("keyhub: %zu newcomers answered, %d not within 20 s; HELLO wait median %ld ms, p90 %ld ms, "
                "longest %ld ms; flooders dropped %ld of 64; server grew %ld KiB at its peak\n",
                waits.size(), unanswered, percentile(waits, 0.5), percentile(waits, 0.9),
                waits.empty() ? -1 : *std::max_element(waits.begin(), waits.end()), dropped, peak - before);
    for (int fd : flooders) close(fd);
    close(writer);
    return 0;
}

// A tpserver request frame: 64 big-endian words.
std::string request(const std::vector<uint32_t>& words) {
    std::string f;
    // Pads with zero words to the fixed 64 * 4 = 256 bytes; words past the 64th would be left out.
    for (size_t i = 0; i < 64; ++i) appendBE32(f, i < words.size() ? words[i] : 0);
    return f;
}

// Returns 0 only if the final check is answered; a failed setup step gives 1.
int runTpserver(const std::string& program) {
    constexpr uint32_t kCheck = 1, kUdpRr = 19;  // CHECK_DEBUG_OFF, UDP_RR_REQUEST
    Server server;
    if (!server.start({program, "--port", "0"})) return 1;
    const int port = server.port();
    if (port <= 0) return 1;
    // Receive and send buffers, alignments and offsets, request and response
    // sizes, no-delay, CPU, rate, a 60 s test.
    const std::string udpRr = request({kUdpRr, 0, 0, 0, 8, 0, 8, 0, 1, 1, 0, 0, 0, 60});
    for (int i = 0; i < 16; ++i) {
        const int fd = connectFrom("127.0.0.1", port);
        // Waiting for the full 256-byte reply before closing ensures that the server has handled
        // the request and the client doesn't vanish too early.
        if (fd < 0 || !sendAll(fd, udpRr) || readSome(fd, 256, 10000).size() != 256) return 1;
        close(fd);  // gone mid-test
    }
    const auto asked = Clock::now();
    const int good = connectFrom("127.0.0.1", port);
    // The 90 s limit outlasts one 60 s test but not several in a row, so a server that ran the
    // abandoned tests one after another would show as NOT answered.
    const bool answered = good >= 0 && sendAll(good, request({kCheck})) && readSome(good, 256, 90000).size() == 256;
    std::printf("tpserver: after 16 UDP_RR clients gone mid-test, a connection check %s after %ld ms\n",
                answered ? "answered" : "NOT answered", msSince(asked));
    if (good >= 0) close(good);
    return answered ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string which = "both", keyhub = NORV_BENCH_KEYHUB, tpserver = NORV_BENCH_TPSERVER;
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--seconds" && i + 1 < argc) {
            // Text that is not a number parses as 0 and becomes 1. An option without its value
            // falls through to the usage message.
            seconds = std::max(1, std::min(600, std::atoi(argv[++i])));
        } else if (word == "--keyhub" && i + 1 < argc) {
            keyhub = argv[++i];
        } else if (word == "--tpserver" && i + 1 < argc) {
            tpserver = argv[++i];
        } else if (word == "keyhub" || word == "tpserver" || word == "both") {
            which = word;
        } else {
            std::fprintf(stderr,
                         "usage: newcomer_latency [keyhub|tpserver|both] [--seconds N] [--keyhub PATH] "
                         "[--tpserver PATH]\n");
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    int status = 0;
    // Each scenario starts its own server, and a failure in the first does not skip the second;
    // the exit status is 1 if either failed.
    if (which != "tpserver") status |= runKeyhub(keyhub, seconds);
    if (which != "keyhub") status |= runTpserver(tpserver);
    return status;
}
