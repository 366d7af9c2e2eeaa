#include "TESSRAdb_server_c.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TESSRAnet_socketbase_c.h"
#include "tessra_internal.h"

struct TESSRAdb_server_c::Conn {
    int fd = -1;
    int id = 0;
    bool noForward = false;
    bool dead = false;
    std::string in;
    size_t inpos = 0;
    std::string out;
    size_t outpos = 0;
};

namespace {
const size_t READ_BUDGET = 4u << 20;  // bytes read from one client per round
}

TESSRAdb_server_c::TESSRAdb_server_c()
    : listenFd(-1), port(0), verbose(0), nextId(1), stopFlag(0), bindAddr("127.0.0.1") {
    wakePipe[0] = wakePipe[1] = -1;
}

TESSRAdb_server_c::~TESSRAdb_server_c() {
    for (auto& c : conns)
        if (c->fd >= 0) ::close(c->fd);
    conns.clear();
    if (listenFd >= 0) ::close(listenFd);
    if (wakePipe[0] >= 0) ::close(wakePipe[0]);
    if (wakePipe[1] >= 0) ::close(wakePipe[1]);
}

int TESSRAdb_server_c::init(int p, const char* bindAddress) {
    bindAddr = bindAddress && *bindAddress ? bindAddress : "127.0.0.1";
    if (listenFd >= 0) ::close(listenFd);
    errno = 0;
    listenFd = TESSRAnet_socketbase_c::listenTcp(p, bindAddr.c_str(), &port);
    if (listenFd < 0) {
        port = 0;
        error = std::string("cannot listen on ") + bindAddr + ":" + std::to_string(p) + ": " +
                (errno ? std::strerror(errno) : "bad address");
        return FAILED;
    }
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return FAILED;
    }
    stopFlag = 0;
    return OK;
}

void TESSRAdb_server_c::stop() {
    stopFlag = 1;
    if (wakePipe[1] >= 0) {
        ssize_t r = ::write(wakePipe[1], "x", 1);
        (void)r;
    }
}

int TESSRAdb_server_c::run() {
    while (!stopFlag) processOnce(1000);
    return OK;
}

void TESSRAdb_server_c::dropClient(Conn& c, const char* why) {
    if (c.dead) return;
    if (verbose) std::fprintf(stderr, "keyhub: client %d dropped: %s\n", c.id, why);
    c.dead = true;
}

void TESSRAdb_server_c::acceptAll() {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            // Out of descriptors: the listener stays readable, so pause
            // briefly instead of spinning.
            if (errno == EMFILE || errno == ENFILE) usleep(100000);
            return;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        addClient(fd);
    }
}

int TESSRAdb_server_c::addClient(int fd) {
    if ((int)conns.size() >= MAX_CLIENTS) {
        ::close(fd);
        return FAILED;
    }
    std::unique_ptr<Conn> c(new Conn);
    c->fd = fd;
    c->id = nextId++;
    if (nextId <= 0) nextId = 1;
    conns.push_back(std::move(c));
    return OK;
}

void TESSRAdb_server_c::queueMessage(Conn& c, const char* msg, int len) {
    if (c.dead) return;
    tessra::appendFrame(c.out, msg, len);
    if ((long)(c.out.size() - c.outpos) > MAX_PENDING_OUTPUT) dropClient(c, "stopped reading");
}

void TESSRAdb_server_c::flushOutput(Conn& c) {
    while (!c.dead && c.outpos < c.out.size()) {
        ssize_t n = ::send(c.fd, c.out.data() + c.outpos, c.out.size() - c.outpos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.outpos += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        dropClient(c, "write failed");
    }
    if (c.outpos == c.out.size()) {
        c.out.clear();
        c.outpos = 0;
    } else if (c.outpos > (1u << 20)) {
        c.out.erase(0, c.outpos);
        c.outpos = 0;
    }
}

int TESSRAdb_server_c::handleMessage(Conn& c, const char* msg, int len) {
    if (len < 1) return -1;
    char code = msg[0];
    if (code == PUT_MESG) {
        tessra::PathKey pk;
        int off = 1;
        if (!tessra::parsePathKey(msg, len, &off, &pk) || len - off < 4) return -1;
        int dl = (int)(int32_t)tessra::getBE32(msg + off);
        if (dl < 0 || dl != len - off - 4) return -1;
        auto k = std::make_pair(std::string(pk.path), std::string(pk.key));
        if (dl == 0)
            store.erase(k);
        else
            store[k].assign(msg + off + 4, (size_t)dl);
        for (auto& o : conns)
            if (o.get() != &c && !o->noForward && !o->dead) queueMessage(*o, msg, len);
        return 0;
    }
    if (code == FETCH_MESG) {
        tessra::PathKey pk;
        int off = 1;
        if (!tessra::parsePathKey(msg, len, &off, &pk) || off != len) return -1;
        auto it = store.find(std::make_pair(std::string(pk.path), std::string(pk.key)));
        std::string r;
        r.push_back(FETCH_REPLY_MESG);
        r.append(pk.raw, (size_t)pk.rawLen);
        if (it == store.end()) {
            tessra::appendBE32(r, 0);
        } else {
            tessra::appendBE32(r, (int)it->second.size());
            r.append(it->second);
        }
        if (r.size() > (size_t)MAX_MESSAGE_SIZE) return 0;  // cannot be framed; not the client's fault
        queueMessage(c, r.data(), (int)r.size());
        return 0;
    }
    if (code == BFETCH_MESG) {
        if (len < 9) return -1;
        int sid = (int)(int32_t)tessra::getBE32(msg + 1);
        int seq = (int)(int32_t)tessra::getBE32(msg + 5);
        tessra::PathKey pk;
        int off = 9;
        if (!tessra::parsePathKey(msg, len, &off, &pk) || off != len) return -1;
        Conn* target = nullptr;
        for (auto& o : conns)
            if (o->id == sid && o->noForward && !o->dead) target = o.get();
        if (!target) return 0;  // the asker's synchronous link is gone; it times out
        auto it = store.find(std::make_pair(std::string(pk.path), std::string(pk.key)));
        std::string r;
        r.push_back(BFETCH_REPLY_MESG);
        tessra::appendBE32(r, seq);
        tessra::appendBE32(r, it == store.end() ? 0 : 1);
        if (it == store.end()) {
            tessra::appendBE32(r, 0);
        } else {
            tessra::appendBE32(r, (int)it->second.size());
            r.append(it->second);
        }
        if (r.size() > (size_t)MAX_MESSAGE_SIZE) return 0;
        queueMessage(*target, r.data(), (int)r.size());
        return 0;
    }
    if (code == HELLO_MESG) {
        if (len != 9) return -1;
        int version = (int)(int32_t)tessra::getBE32(msg + 1);
        int flags = (int)(int32_t)tessra::getBE32(msg + 5);
        if (version != PROTOCOL_VERSION) return -1;
        c.noForward = (flags & HELLO_NO_FORWARD) != 0;
        std::string r;
        r.push_back(HELLO_REPLY_MESG);
        tessra::appendBE32(r, PROTOCOL_VERSION);
        tessra::appendBE32(r, c.id);
        queueMessage(c, r.data(), (int)r.size());
        return 0;
    }
    return -1;
}

void TESSRAdb_server_c::handleInput(Conn& c) {
    bool eof = false;
    size_t budget = READ_BUDGET;
    char chunk[65536];
    while (budget > 0) {
        ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            c.in.append(chunk, (size_t)n);
            budget = (size_t)n >= budget ? 0 : budget - (size_t)n;
            continue;
        }
        if (n == 0) {
            eof = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        eof = true;
        break;
    }
    // Complete messages first, even from a client that has just closed.
    while (!c.dead) {
        size_t avail = c.in.size() - c.inpos;
        if (avail < 4) break;
        uint32_t L = tessra::getBE32(c.in.data() + c.inpos);
        if (L > (uint32_t)MAX_MESSAGE_SIZE) {
            dropClient(c, "frame over the size cap");
            break;
        }
        if (avail < 4 + (size_t)L) break;
        if (handleMessage(c, c.in.data() + c.inpos + 4, (int)L) != 0) {
            dropClient(c, "malformed message");
            break;
        }
        c.inpos += 4 + (size_t)L;
    }
    if (c.inpos == c.in.size()) {
        c.in.clear();
        c.inpos = 0;
    } else if (c.inpos > (1u << 20)) {
        c.in.erase(0, c.inpos);
        c.inpos = 0;
    }
    if (eof) dropClient(c, c.in.empty() ? "end of stream" : "end of stream inside a message");
}

int TESSRAdb_server_c::processOnce(int timeoutMs) {
    if (listenFd < 0) return FAILED;
    std::vector<struct pollfd> pfds;
    pfds.reserve(conns.size() + 2);
    pfds.push_back({wakePipe[0], POLLIN, 0});
    pfds.push_back({listenFd, POLLIN, 0});
    for (auto& c : conns) {
        short ev = POLLIN;
        if (c->outpos < c->out.size()) ev |= POLLOUT;
        pfds.push_back({c->fd, ev, 0});
    }
    int r = ::poll(pfds.data(), pfds.size(), timeoutMs);
    if (r < 0) return errno == EINTR ? OK : FAILED;
    if (pfds[0].revents) {
        char b[64];
        while (::read(wakePipe[0], b, sizeof b) > 0) {
        }
    }
    size_t n = conns.size();  // connections accepted now are polled next round
    // Accept first: a client whose connect completed before another client's
    // put arrived then receives that put.
    acceptAll();
    for (size_t i = 0; i < n; ++i) {
        short re = pfds[i + 2].revents;
        if (re & (POLLIN | POLLHUP | POLLERR)) handleInput(*conns[i]);
    }
    // Answers to blocking fetches first: their askers are waiting.
    for (auto& c : conns)
        if (c->noForward && !c->dead && c->outpos < c->out.size()) flushOutput(*c);
    for (auto& c : conns)
        if (!c->noForward && !c->dead && c->outpos < c->out.size()) flushOutput(*c);
    for (size_t i = 0; i < conns.size();) {
        if (conns[i]->dead) {
            ::close(conns[i]->fd);
            conns.erase(conns.begin() + (long)i);
        } else {
            ++i;
        }
    }
    return OK;
}
