#include "TESSRAdb_server_c.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "TESSRAnet_fairShare_c.h"
#include "TESSRAnet_socketbase_c.h"
#include "tessra_internal.h"

using Share = TESSRAnet_fairShare_c;

struct TESSRAdb_server_c::Conn {
    int fd = -1;
    int id = 0;
    bool noForward = false;
    bool dead = false;
    // Its next request waits for the client its answer goes to, which is
    // behind with its output; nothing more is read from it meanwhile.
    bool waiting = false;
    Share::Caller caller;  // its address also names it in log lines after its descriptor is closed
    std::string in;
    size_t inpos = 0;
    // Unsent output in order: first out[outpos..], then the ranges of the
    // round's shared buffer. A client holds ranges only while out has
    // nothing left to send; a message of its own turns them into bytes of
    // out first (keepShared), and so does the end of the round.
    std::string out;
    size_t outpos = 0;
    struct Range {
        size_t begin, end;
    };
    std::vector<Range> shared;
    size_t sharedBytes = 0;
    size_t held() const { return in.size() - inpos; }
    size_t pending() const { return out.size() - outpos + sharedBytes; }
};

namespace {
const size_t READ_BUDGET = 4u << 20;  // bytes read from one client per round
const size_t READ_CHUNK = 64u << 10;
// Unfinished bytes that one client may hold whatever the others hold, so that
// ordinary messages always get through while large ones wait their turn.
const size_t INPUT_ALLOWANCE = 64u << 10;
// Bookkeeping of one stored entry, counted against the store cap so that
// many empty-ish entries cannot slip under it.
const size_t ENTRY_COST = 64;
// A buffer whose capacity passes this while it holds less than a quarter of
// it is given back or shrunk, so that one large value does not keep its size
// reserved for the life of the connection.
const size_t KEEP_CAPACITY = 256u << 10;

// Ranges of the shared buffer handed to the kernel in one call.
const int RANGES_PER_SEND = 64;

size_t entryCost(std::string_view path, std::string_view key, size_t valueLen) {
    return path.size() + key.size() + valueLen + ENTRY_COST;
}

// The (path, key) of a parsed pair as the store keys it: each name up to its
// first NUL.
std::pair<std::string_view, std::string_view> storeKey(const tessra::PathKey& pk) {
    return {std::string_view(pk.path), std::string_view(pk.key)};
}

// The peer's numeric address for log lines ("?" when it has none).
std::string peerText(int fd) {
    std::string address = Share::peerAddress(fd);
    return address.empty() ? "?" : address;
}

// Forgets the bytes of buffer before pos once they are all used, or once
// they are many; a large buffer that holds little is given back or shrunk.
void compact(std::string& buffer, size_t& pos) {
    if (pos == buffer.size()) {
        buffer.clear();
        pos = 0;
    } else if (pos > (1u << 20)) {
        buffer.erase(0, pos);
        pos = 0;
    }
    if (buffer.capacity() > KEEP_CAPACITY && buffer.size() < buffer.capacity() / 4) buffer.shrink_to_fit();
}
}  // namespace

TESSRAdb_server_c::TESSRAdb_server_c()
    : listenFd(-1),
      port(0),
      verbose(0),
      nextId(1),
      stopFlag(0),
      bindAddr("127.0.0.1"),
      peerCheck(nullptr),
      peerCheckData(nullptr),
      numDropped(0),
      storedBytes(0),
      inputHeld(0),
      queuedBytes(0),
      nextDeadline(0) {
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
    limits.maxClients = Share::placesWithinDescriptors(limits.maxClients);
    stopFlag = 0;
    return OK;
}

void TESSRAdb_server_c::setLimits(const Limits& l) {
    limits = l;
    limits.maxClients = Share::placesWithinDescriptors(std::max(1, l.maxClients));
    limits.messageMs = std::max(1, l.messageMs);
}

void TESSRAdb_server_c::setPeerCheck(PeerCheck check, void* data) {
    peerCheck = check;
    peerCheckData = data;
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

// ---- connections ------------------------------------------------------------

void TESSRAdb_server_c::dropClient(Conn& c, const char* why, bool brokeLimit) {
    if (c.dead) return;
    if (brokeLimit || verbose)
        std::fprintf(stderr, "keyhub: client %d (%s) dropped: %s\n", c.id, c.caller.address.c_str(), why);
    // Its descriptor goes now, so that a newcomer that took its place has
    // one; its buffers stay until reapDropped, as a message being handled
    // may point into them.
    ::close(c.fd);
    c.fd = -1;
    c.dead = true;
    ++numDropped;
    inputHeld -= c.held();
    queuedBytes -= c.pending();
}

void TESSRAdb_server_c::reapDropped() {
    if (numDropped == 0) return;
    conns.erase(std::remove_if(conns.begin(), conns.end(), [](const std::unique_ptr<Conn>& c) { return c->dead; }),
                conns.end());
    numDropped = 0;
}

// With every place taken, a client gives way to the newcomer from address
// (TESSRAnet_fairShare_c); false when none may.
bool TESSRAdb_server_c::makeRoomFor(const std::string& address) {
    std::vector<const Share::Caller*> callers;
    for (auto& c : conns) callers.push_back(c->dead ? nullptr : &c->caller);
    const int victim = Share::giveWay(callers, address);
    if (victim < 0) return false;
    dropClient(*conns[(size_t)victim], "the server is full and it gave way to a newcomer", false);
    return true;
}

bool TESSRAdb_server_c::admit(int fd, const std::string& address) {
    if (peerCheck && !peerCheck(fd, peerCheckData)) {
        std::fprintf(stderr, "keyhub: refused a connection from %s: not an allowed peer\n", address.c_str());
        return false;
    }
    if (getNumClients() >= limits.maxClients && !makeRoomFor(address)) {
        std::fprintf(stderr,
                     "keyhub: refused a connection from %s: %d clients connected, the most allowed, and none gives "
                     "way to it\n",
                     address.c_str(), limits.maxClients);
        return false;
    }
    return true;
}

void TESSRAdb_server_c::acceptAll() {
    Share::acceptRound(listenFd, acceptPause, [this](int fd) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        addClient(fd);
        return true;
    });
}

int TESSRAdb_server_c::addClient(int fd) {
    std::string address = peerText(fd);
    if (!admit(fd, address)) {
        ::close(fd);
        return FAILED;
    }
    std::unique_ptr<Conn> c(new Conn);
    c->fd = fd;
    c->id = nextId++;
    if (nextId <= 0) nextId = 1;
    c->caller.address = address;
    c->caller.arrivedMs = Share::nowMs();
    conns.push_back(std::move(c));
    return OK;
}

// ---- input ------------------------------------------------------------------

size_t TESSRAdb_server_c::readAllowance(const Conn& c) const {
    if (c.waiting) return 0;
    size_t room = inputHeld < limits.maxInputBytes ? limits.maxInputBytes - inputHeld : 0;
    if (c.held() < INPUT_ALLOWANCE) room = std::max(room, INPUT_ALLOWANCE - c.held());
    return std::min(room, READ_BUDGET);
}

namespace {
// Appends to a client's input, growing the buffer with what arrived but never
// past the end of the frame being received: an announced length reserves nothing.
void appendInput(std::string& in, size_t inpos, const char* data, size_t n) {
    size_t need = in.size() + n;
    if (need > in.capacity()) {
        size_t want = std::max(need, in.capacity() * 2);
        if (in.size() - inpos >= 4) {
            size_t frameEnd = inpos + 4 + tessra::getBE32(in.data() + inpos);
            if (frameEnd >= need) want = std::min(want, frameEnd);
        }
        in.reserve(want);
    }
    in.append(data, n);
}
}  // namespace

// Reads up to allowance bytes. False at end of stream or on an error.
bool TESSRAdb_server_c::receive(Conn& c, size_t allowance) {
    char chunk[READ_CHUNK];
    while (allowance > 0) {
        size_t asked = std::min(sizeof chunk, allowance);
        ssize_t n = ::recv(c.fd, chunk, asked, MSG_DONTWAIT);
        if (n > 0) {
            appendInput(c.in, c.inpos, chunk, (size_t)n);
            inputHeld += (size_t)n;
            allowance -= (size_t)n;
            // A short read emptied the socket; what comes later makes it
            // readable again, and an end of stream shows then.
            if ((size_t)n < asked) return true;
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

bool TESSRAdb_server_c::behind(const Conn& c) const { return c.pending() > Share::OUTPUT_BACKLOG; }

// The client that the answer to c's message goes to; null when it has none
// (a put, or a blocking fetch whose asker's synchronous link is gone).
TESSRAdb_server_c::Conn* TESSRAdb_server_c::answerGoesTo(Conn& c, const char* msg, int len) {
    if (len < 1) return nullptr;
    if (msg[0] == FETCH_MESG || msg[0] == HELLO_MESG) return &c;
    if (msg[0] != BFETCH_MESG || len < 9) return nullptr;
    const int sid = (int)(int32_t)tessra::getBE32(msg + 1);
    for (auto& o : conns)
        if (o->id == sid && o->noForward && !o->dead) return o.get();
    return nullptr;
}

// Handles the whole messages at the front of c's input; true if there was one.
// It stops at a request whose answer would go to a client that is behind
// (TESSRAnet_fairShare_c, Answers): c then waits.
bool TESSRAdb_server_c::handleMessages(Conn& c) {
    bool completed = false;
    c.waiting = false;
    // A frame longer than any value the store could take is refused at its
    // header, before its bytes are held.
    const size_t largest = std::max(limits.maxStoredBytes, INPUT_ALLOWANCE);
    while (!c.dead && c.held() >= 4) {
        uint32_t L = tessra::getBE32(c.in.data() + c.inpos);
        if (L > (uint32_t)MAX_MESSAGE_SIZE) {
            dropClient(c, "frame over the size cap", false);
            break;
        }
        if (L > largest) {
            dropClient(c, "message larger than the store cap", true);
            break;
        }
        if (c.held() < 4 + (size_t)L) break;
        const Conn* answered = answerGoesTo(c, c.in.data() + c.inpos + 4, (int)L);
        if (answered && behind(*answered)) {
            c.waiting = true;
            break;
        }
        if (handleMessage(c, c.in.data() + c.inpos + 4, (int)L) != 0) {
            dropClient(c, "malformed message", false);
            break;
        }
        if (c.dead) break;  // refused
        c.inpos += 4 + (size_t)L;
        inputHeld -= 4 + (size_t)L;
        completed = true;
    }
    return completed;
}

// What a waiting client holds is whole requests that the server holds up:
// no message of its own is unfinished.
void TESSRAdb_server_c::noteInput(Conn& c, bool completedAny, long long now) {
    c.caller.noteInput(now, completedAny, c.held() > 0 && !c.waiting);
    watchDeadline(c);
}

// Brings nextDeadline forward to the end of c's unfinished message, if any.
void TESSRAdb_server_c::watchDeadline(const Conn& c) {
    const long long end = c.caller.deadline(limits.messageMs);
    if (end != 0 && (nextDeadline == 0 || end < nextDeadline)) nextDeadline = end;
}

void TESSRAdb_server_c::handleInput(Conn& c, short revents, long long now) {
    size_t allowance = readAllowance(c);
    if (allowance == 0) {
        // Its turn to read has not come; only a broken connection is handled now.
        if (revents & (POLLHUP | POLLERR)) dropClient(c, "connection lost inside a message", false);
        return;
    }
    bool open = receive(c, allowance);
    // Whole messages first, even from a client that has just closed.
    bool completed = handleMessages(c);
    if (c.dead) return;
    compact(c.in, c.inpos);
    if (!open) {
        dropClient(c, c.in.empty() ? "end of stream" : "end of stream inside a message", false);
        return;
    }
    noteInput(c, completed, now);
}

// A waiting client goes on once the client its next answer goes to is no
// longer behind; until then it waits again.
void TESSRAdb_server_c::resumeWaiting(long long now) {
    for (auto& c : conns) {
        if (c->dead || !c->waiting) continue;
        const bool completed = handleMessages(*c);
        if (c->dead) continue;
        compact(c->in, c->inpos);
        noteInput(*c, completed, now);
    }
}

void TESSRAdb_server_c::dropOverdue(long long now) {
    if (nextDeadline == 0 || now < nextDeadline) return;
    nextDeadline = 0;
    for (auto& c : conns) {
        if (c->dead) continue;
        if (c->caller.late(now, limits.messageMs)) {
            std::string why = "message unfinished after " + std::to_string(limits.messageMs) + " ms";
            dropClient(*c, why.c_str(), true);
            continue;
        }
        watchDeadline(*c);
    }
}

// ---- messages ---------------------------------------------------------------

int TESSRAdb_server_c::handlePut(Conn& c, const char* msg, int len) {
    tessra::PathKey pk;
    int off = 1;
    if (!tessra::parsePathKey(msg, len, &off, &pk) || len - off < 4) return -1;
    int dl = (int)(int32_t)tessra::getBE32(msg + off);
    if (dl < 0 || dl != len - off - 4) return -1;
    auto k = storeKey(pk);
    Store::iterator it = store.lower_bound(k);
    bool present = it != store.end() && !store.key_comp()(k, it->first);
    size_t oldCost = present ? entryCost(k.first, k.second, it->second.size()) : 0;
    if (dl == 0) {
        if (present) {
            storedBytes -= oldCost;
            store.erase(it);
        }
    } else {
        size_t newCost = entryCost(k.first, k.second, (size_t)dl);
        if (storedBytes - oldCost + newCost > limits.maxStoredBytes) {
            // Neither stored nor forwarded, so no client takes it for stored.
            std::string why = "a put of " + std::to_string(dl) + " bytes would take the store past its cap of " +
                              std::to_string(limits.maxStoredBytes) + " bytes; it was not stored";
            dropClient(c, why.c_str(), true);
            return 0;
        }
        if (!present)
            it = store.emplace_hint(it, std::make_pair(std::string(k.first), std::string(k.second)), std::string());
        it->second.assign(msg + off + 4, (size_t)dl);
        storedBytes = storedBytes - oldCost + newCost;
    }
    forward(c, msg, len);
    return 0;
}

// A client with nothing queued shares the one framed copy of the message;
// one that is behind gets its own copy after what it still has to take.
void TESSRAdb_server_c::forward(const Conn& from, const char* msg, int len) {
    bool framed = false;
    size_t begin = 0, end = 0;
    for (auto& o : conns) {
        if (o.get() == &from || o->noForward || o->dead) continue;
        if (o->out.size() > o->outpos) {
            queueMessage(*o, msg, len);
            continue;
        }
        if (!framed) {
            begin = shared.size();
            tessra::appendFrame(shared, msg, len);
            end = shared.size();
            framed = true;
        }
        queueShared(*o, begin, end);
    }
}

int TESSRAdb_server_c::handleMessage(Conn& c, const char* msg, int len) {
    if (len < 1) return -1;
    char code = msg[0];
    if (code == PUT_MESG) return handlePut(c, msg, len);
    if (code == FETCH_MESG) {
        tessra::PathKey pk;
        int off = 1;
        if (!tessra::parsePathKey(msg, len, &off, &pk) || off != len) return -1;
        auto it = store.find(storeKey(pk));
        const std::string_view value = it == store.end() ? std::string_view() : std::string_view(it->second);
        std::string head;
        head.push_back(FETCH_REPLY_MESG);
        head.append(pk.raw, (size_t)pk.rawLen);
        tessra::appendBE32(head, (int)value.size());
        queueFramed(c, head, value);
        return 0;
    }
    if (code == BFETCH_MESG) {
        if (len < 9) return -1;
        int seq = (int)(int32_t)tessra::getBE32(msg + 5);
        tessra::PathKey pk;
        int off = 9;
        if (!tessra::parsePathKey(msg, len, &off, &pk) || off != len) return -1;
        Conn* target = answerGoesTo(c, msg, len);
        if (!target) return 0;  // the asker's synchronous link is gone; it times out
        auto it = store.find(storeKey(pk));
        const bool found = it != store.end();
        const std::string_view value = found ? std::string_view(it->second) : std::string_view();
        std::string head;
        head.push_back(BFETCH_REPLY_MESG);
        tessra::appendBE32(head, seq);
        tessra::appendBE32(head, found ? 1 : 0);
        tessra::appendBE32(head, (int)value.size());
        queueFramed(*target, head, value);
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

// ---- output -----------------------------------------------------------------

void TESSRAdb_server_c::queueMessage(Conn& c, const char* msg, int len) { queueFramed(c, {msg, (size_t)len}); }

// Queues the message head + rest for c, framed, without building it first:
// a large value is copied once, into c's queue. A message too long for a
// frame is not sent (an answer whose value cannot be framed; not the
// client's fault).
void TESSRAdb_server_c::queueFramed(Conn& c, std::string_view head, std::string_view rest) {
    const size_t len = head.size() + rest.size();
    if (c.dead || len > (size_t)MAX_MESSAGE_SIZE) return;
    keepShared(c);  // what was forwarded to it before goes out first
    size_t before = c.pending();
    tessra::appendBE32(c.out, (int)len);
    c.out.append(head);
    c.out.append(rest);
    noteQueued(c, before, len + 4);
}

void TESSRAdb_server_c::queueShared(Conn& c, size_t begin, size_t end) {
    size_t before = c.pending();
    if (!c.shared.empty() && c.shared.back().end == begin)
        c.shared.back().end = end;
    else
        c.shared.push_back({begin, end});
    c.sharedBytes += end - begin;
    noteQueued(c, before, end - begin);
}

// Copies c's ranges of the shared buffer into its own output, in order; its
// unsent byte count stays what it was.
void TESSRAdb_server_c::keepShared(Conn& c) {
    for (const Conn::Range& r : c.shared) c.out.append(shared, r.begin, r.end - r.begin);
    c.shared.clear();
    c.sharedBytes = 0;
}

// Counts added bytes queued behind before bytes for c, and drops a client
// whose queue, or all queues together, passed the cap.
void TESSRAdb_server_c::noteQueued(Conn& c, size_t before, size_t added) {
    queuedBytes += added;
    if (before > 0 && before + added > limits.maxQueuedBytes) {
        dropClient(c, "it stopped reading: its queue passed the cap", true);
        return;
    }
    if (queuedBytes > limits.maxTotalQueuedBytes) dropLongestQueue();
}

void TESSRAdb_server_c::dropLongestQueue() {
    Conn* longest = nullptr;
    for (auto& c : conns)
        if (!c->dead && (!longest || c->pending() > longest->pending())) longest = c.get();
    if (longest) dropClient(*longest, "the queues of all clients passed their cap and its queue was the longest", true);
}

void TESSRAdb_server_c::flushOutput(Conn& c) {
    while (!c.dead && c.outpos < c.out.size()) {
        ssize_t n = ::send(c.fd, c.out.data() + c.outpos, c.out.size() - c.outpos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.outpos += (size_t)n;
            queuedBytes -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        dropClient(c, "write failed", false);
    }
    if (!c.dead && c.outpos == c.out.size()) sendShared(c);
    // The shared buffer is emptied at the end of the round: what the kernel
    // did not take now waits in the client's own output.
    if (!c.dead) keepShared(c);
    if (!c.dead) compact(c.out, c.outpos);
}

// Sends c's ranges of the shared buffer, several per system call.
void TESSRAdb_server_c::sendShared(Conn& c) {
    size_t first = 0;  // ranges before it are sent
    while (!c.dead && first < c.shared.size()) {
        struct iovec iov[RANGES_PER_SEND];
        size_t count = std::min(c.shared.size() - first, (size_t)RANGES_PER_SEND);
        for (size_t i = 0; i < count; ++i) {
            const Conn::Range& r = c.shared[first + i];
            iov[i].iov_base = &shared[r.begin];
            iov[i].iov_len = r.end - r.begin;
        }
        struct msghdr mh{};
        mh.msg_iov = iov;
        mh.msg_iovlen = count;
        ssize_t n = ::sendmsg(c.fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            dropClient(c, "write failed", false);
            break;
        }
        queuedBytes -= (size_t)n;
        c.sharedBytes -= (size_t)n;
        for (size_t left = (size_t)n; left > 0;) {
            Conn::Range& r = c.shared[first];
            size_t take = std::min(left, r.end - r.begin);
            r.begin += take;
            left -= take;
            if (r.begin == r.end) ++first;
        }
    }
    c.shared.erase(c.shared.begin(), c.shared.begin() + (long)std::min(first, c.shared.size()));
}

void TESSRAdb_server_c::flushAll() {
    // Answers to blocking fetches last: an answer then also tells its asker
    // that the puts it sent before were handed on to the other clients, so a
    // client that syncs this way is paced by the fan-out instead of running
    // ahead of it while the other clients' queues grow.
    for (auto& c : conns)
        if (!c->noForward && !c->dead && c->pending()) flushOutput(*c);
    for (auto& c : conns)
        if (c->noForward && !c->dead && c->pending()) flushOutput(*c);
    shared.clear();
    if (shared.capacity() > KEEP_CAPACITY) std::string().swap(shared);
}

// ---- the loop ---------------------------------------------------------------

int TESSRAdb_server_c::pollTimeout(int timeoutMs, long long now) const {
    return acceptPause.shorten(Share::untilDeadline(timeoutMs, nextDeadline, now), now);
}

int TESSRAdb_server_c::processOnce(int timeoutMs) {
    if (listenFd < 0) return FAILED;
    long long now = Share::nowMs();
    // Before the wait: what a resumed client is answered is sent this round.
    resumeWaiting(now);
    pollSet.clear();
    pollSet.push_back({wakePipe[0], POLLIN, 0});
    pollSet.push_back({acceptPause.resting(now) ? -1 : listenFd, POLLIN, 0});
    for (auto& c : conns) {
        short ev = readAllowance(*c) > 0 ? POLLIN : 0;
        if (c->pending()) ev |= POLLOUT;
        pollSet.push_back({c->fd, ev, 0});
    }
    int r = ::poll(pollSet.data(), pollSet.size(), pollTimeout(timeoutMs, now));
    if (r < 0) return errno == EINTR ? OK : FAILED;
    if (pollSet[0].revents) {
        char b[64];
        while (::read(wakePipe[0], b, sizeof b) > 0) {
        }
    }
    now = Share::nowMs();
    size_t n = conns.size();  // connections accepted now are polled next round
    // Accept first: a client whose connect completed before another client's
    // put arrived then receives that put.
    if (pollSet[1].revents) acceptAll();
    for (size_t i = 0; i < n; ++i) {
        short re = pollSet[i + 2].revents;
        if ((re & (POLLIN | POLLHUP | POLLERR)) && !conns[i]->dead) handleInput(*conns[i], re, now);
    }
    dropOverdue(now);
    flushAll();
    reapDropped();
    return OK;
}
