/*
 * Collects requests in one process and has each accepted one served by a forked worker. serveRound
 * is one turn: reap ended workers, poll, read reports and request bytes, accept, drop late
 * connections, start workers. A connection stays in pending until its request is whole and its
 * turn comes, then moves to a child that runs serve and exits. TESSRAnet_fairShare_c chooses who
 * runs next and who gives way when places run out, partly from the idle reports that workers send
 * through a pipe.
 */
#include "TESSRAnet_workerServer_c.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tessra_internal.h"

using Share = TESSRAnet_fairShare_c;

namespace {
// How often ended workers are looked for while some run.
const int REAP_INTERVAL_MS = 50;

// One fixed-size record in the pipe that all workers share; it is small enough that records from
// different workers do not mix.
struct IdleReport {
    int32_t pid;
    int32_t idle;
};
}  // namespace

TESSRAnet_workerServer_c::TESSRAnet_workerServer_c() {
    // A worker never waits for the server to read its reports.
    if (pipe2(reports, O_CLOEXEC | O_NONBLOCK) != 0) reports[0] = reports[1] = -1;
}

// Killing and then waiting leaves no worker running and no zombie behind.
TESSRAnet_workerServer_c::~TESSRAnet_workerServer_c() {
    for (Waiting& w : pending) ::close(w.fd);
    for (Worker& w : workers) {
        ::kill(w.pid, SIGKILL);
        while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (int fd : reports)
        if (fd >= 0) ::close(fd);
}

void TESSRAnet_workerServer_c::setLimits(const Limits& l) {
    limits = l;
    limits.maxPending = Share::placesWithinDescriptors(std::max(1, l.maxPending));
}

int TESSRAnet_workerServer_c::admit(int) { return 1; }

std::string TESSRAnet_workerServer_c::shareKey(const char*, int) { return ""; }

// Meant to run inside a worker: getpid is what readReports matches against the table. With the
// pipe full the report is lost, and the server keeps its previous view of this worker.
void TESSRAnet_workerServer_c::reportIdle(bool idle) {
    if (reports[1] < 0) return;
    const IdleReport r{(int32_t)::getpid(), idle ? 1 : 0};
    ssize_t n = ::write(reports[1], &r, sizeof r);  // one write of a few bytes: whole or not at all
    (void)n;
}

int TESSRAnet_workerServer_c::serveRound(int listenFd, int waitMs) {
    if (listenFd < 0) return -1;
    // A connection can vanish between poll and accept; a blocking listener would then hang the
    // whole server.
    tessra::setNonBlocking(listenFd, true);
    reapWorkers();
    const long long now = Share::nowMs();
    std::vector<struct pollfd> fds;
    // Index 0 is the listener, 1 the report pipe and i + 2 is pending[i]. While accepting is
    // paused the listener asks for no events, or its queue would wake poll at once each time.
    fds.push_back({listenFd, (short)(acceptPause.resting(now) ? 0 : POLLIN), 0});
    // Without a pipe this is -1, which poll skips, so the indexes stay the same.
    fds.push_back({reports[0], POLLIN, 0});
    // A whole request is not watched for input: further bytes stay unread until a worker runs and
    // would keep waking poll.
    for (const Waiting& w : pending) fds.push_back({w.fd, (short)(w.whole ? 0 : POLLIN), 0});
    int r = ::poll(fds.data(), (nfds_t)fds.size(), nextWakeMs(waitMs));
    if (r < 0 && errno != EINTR) return 0;
    if (r > 0) {
        if (fds[1].revents) readReports();
        // Before accepting: accepting may reorder the table.
        for (size_t i = 0; i < pending.size(); ++i)
            if (fds[i + 2].revents) readFrom(pending[i]);
        if (fds[0].revents & POLLIN) acceptAll(listenFd);
    }
    dropLate();
    startWorkers(listenFd);
    return 0;
}

void TESSRAnet_workerServer_c::acceptAll(int listenFd) {
    Share::acceptRound(listenFd, acceptPause, [this](int fd) {
        const std::string address = Share::peerAddress(fd);
        // admit comes first, so that a refused connection never pushes out a waiting one.
        if (!admit(fd) || !makeRoom(address)) {
            ::close(fd);
            return true;
        }
        Waiting w{fd, Caller(), std::string(), false, false};
        w.caller.address = address;
        w.caller.arrivedMs = Share::nowMs();
        pending.push_back(std::move(w));
        // The request may already be here; reading now lets it start in this same round.
        readFrom(pending.back());
        return true;
    });
}

// With every waiting place taken, a waiting connection gives way to the
// newcomer from address; false when none may.
bool TESSRAnet_workerServer_c::makeRoom(const std::string& address) {
    if ((int)pending.size() < limits.maxPending) return true;
    std::vector<const Caller*> callers;
    for (const Waiting& w : pending) callers.push_back(&w.caller);
    const int victim = Share::giveWay(callers, address);
    if (victim < 0) return false;
    ::close(pending[(size_t)victim].fd);
    pending.erase(pending.begin() + victim);
    return true;
}

// Asks expectedSize again after each piece, as the total may show only once the first bytes are
// in. If it says 4 for an empty buffer and 14 once those 4 are read, 10 more are fetched, and 14
// == 14 makes the request whole. Nothing past that size is read, so later bytes stay in the socket
// for the worker.
void TESSRAnet_workerServer_c::readFrom(Waiting& w) {
    bool arrived = false;
    while (!w.whole && !w.dead) {
        const int have = (int)w.bytes.size();
        const int need = expectedSize(w.bytes.data(), have);
        if (need < have || need > limits.maxRequest) {
            w.dead = true;
            break;
        }
        if (need == have) {
            w.whole = true;
            w.caller.shareKey = shareKey(w.bytes.data(), have);
            break;
        }
        w.bytes.resize((size_t)need);
        ssize_t n = ::recv(w.fd, &w.bytes[(size_t)have], (size_t)(need - have), MSG_DONTWAIT);
        // Cuts the string back to what came: 4 held, 14 needed and 3 received leave 7.
        w.bytes.resize((size_t)have + (size_t)(n > 0 ? n : 0));
        if (n > 0) {
            arrived = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        w.dead = true;  // end of stream or an error before the request was whole
    }
    if (arrived) w.caller.noteInput(Share::nowMs(), w.whole, !w.whole);
}

void TESSRAnet_workerServer_c::dropLate() {
    const long long now = Share::nowMs();
    auto gone = [&](const Waiting& w) {
        // A whole request is never late, since it waits for a worker and not for its peer. Closing
        // inside the test is sound because remove_if applies it exactly once to each element.
        if (!w.dead && (w.whole || !w.caller.late(now, limits.messageMs, limits.idleMs))) return false;
        ::close(w.fd);
        return true;
    };
    pending.erase(std::remove_if(pending.begin(), pending.end(), gone), pending.end());
}

void TESSRAnet_workerServer_c::startWorkers(int listenFd) {
    // The choice is made anew each time, because each start changes both tables. startWorker
    // removes its entry even when fork fails, so the loop ends.
    for (int next = nextInLine(); next >= 0; next = nextInLine()) {
        // A worker killed here stops counting at once: with a limit of 4 and 4 running, running()
        // drops to 3 and the new one makes 4, while the table holds 5 entries until the killed one
        // is reaped.
        if (running() >= limits.maxWorkers && !freeAWorkerFor(pending[(size_t)next].caller.address)) return;
        startWorker(listenFd, (size_t)next);
    }
}

// The whole request a free worker goes to (TESSRAnet_fairShare_c, Work);
// -1 when none may have one.
int TESSRAnet_workerServer_c::nextInLine() const {
    std::vector<const Caller*> waiting;
    // Null keeps the place of a request that cannot run, so the index returned fits pending.
    for (const Waiting& w : pending) waiting.push_back(w.whole && !w.dead ? &w.caller : nullptr);
    return Share::nextToRun(workerCallers(), waiting, limits.maxWorkers);
}

// The callers of the workers, by index (null: killed to make room).
std::vector<const TESSRAnet_fairShare_c::Caller*> TESSRAnet_workerServer_c::workerCallers() const {
    std::vector<const Caller*> callers;
    for (const Worker& w : workers) callers.push_back(w.leaving ? nullptr : &w.caller);
    return callers;
}

// With every worker running, an idle one gives way to a request from
// address; false when none may.
bool TESSRAnet_workerServer_c::freeAWorkerFor(const std::string& address) {
    const int victim = Share::giveWay(workerCallers(), address);
    if (victim < 0) return false;
    Worker& w = workers[(size_t)victim];
    ::kill(w.pid, SIGKILL);
    // The entry stays, because reapWorkers still needs the pid to collect the process.
    w.leaving = true;
    return true;
}

int TESSRAnet_workerServer_c::running() const {
    return (int)std::count_if(workers.begin(), workers.end(), [](const Worker& w) { return !w.leaving; });
}

void TESSRAnet_workerServer_c::startWorker(int listenFd, size_t index) {
    // Taken out before the fork, so that the child's loop over pending closes only the other
    // connections.
    Waiting w = std::move(pending[index]);
    pending.erase(pending.begin() + (long)index);
    std::fflush(nullptr);  // nothing buffered is written twice
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(listenFd);
        if (reports[0] >= 0) ::close(reports[0]);
        // A copy left open here would keep those connections alive after the server had closed its
        // own.
        for (Waiting& other : pending) ::close(other.fd);
        tessra::setNonBlocking(w.fd, false);
        serve(w.fd, w.bytes.data(), (int)w.bytes.size());
        ::close(w.fd);
        // _exit flushes nothing itself, hence this call. It also skips destructors, and the one
        // above would kill the sibling workers if it ran in a child.
        std::fflush(nullptr);
        ::_exit(0);
    }
    if (pid < 0) {
        std::perror("worker process");
    } else {
        Caller busy = w.caller;
        // Counts as busy until its first idle report.
        busy.held = true;
        workers.push_back(Worker{pid, Share::nowMs(), busy, false});
    }
    ::close(w.fd);
}

void TESSRAnet_workerServer_c::readReports() {
    IdleReport r;
    while (::read(reports[0], &r, sizeof r) == (ssize_t)sizeof r) {
        for (Worker& w : workers) {
            if (w.pid != (pid_t)r.pid) continue;
            w.caller.held = r.idle == 0;
            if (r.idle) w.caller.progressMs = Share::nowMs();  // idle since
        }
    }
}

// Waits for each pid by itself, so other children of the process are left alone. ECHILD counts as
// ended, or the entry would never go. A worker killed for exceeding workerMs may still be exiting
// at the first check; a later round then collects it.
void TESSRAnet_workerServer_c::reapWorkers() {
    const long long now = Share::nowMs();
    auto ended = [&](const Worker& w) {
        if (limits.workerMs > 0 && now - w.startedMs > limits.workerMs) ::kill(w.pid, SIGKILL);
        pid_t r;
        do {
            r = ::waitpid(w.pid, nullptr, WNOHANG);
        } while (r < 0 && errno == EINTR);
        return r == w.pid || (r < 0 && errno == ECHILD);
    };
    workers.erase(std::remove_if(workers.begin(), workers.end(), ended), workers.end());
}

// The end of a worker does not wake poll, so while the table has any entry the sleep is at most
// REAP_INTERVAL_MS: a waitMs of 1000 becomes 50. A negative waitMs counts as 1000, not as forever.
// Whole requests set no deadline, matching dropLate.
int TESSRAnet_workerServer_c::nextWakeMs(int waitMs) const {
    const long long now = Share::nowMs();
    int wake = waitMs < 0 ? 1000 : waitMs;
    for (const Waiting& w : pending)
        if (!w.whole) wake = Share::untilDeadline(wake, w.caller.deadline(limits.messageMs, limits.idleMs), now);
    if (!workers.empty()) wake = std::min(wake, REAP_INTERVAL_MS);
    return acceptPause.shorten(wake, now);
}
