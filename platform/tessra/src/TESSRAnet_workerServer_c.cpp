#include "TESSRAnet_workerServer_c.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tessra_internal.h"

namespace {
// How often ended workers are looked for while some run.
const int REAP_INTERVAL_MS = 50;
// How long accepting pauses when the process is out of descriptors (the
// listener stays readable, so polling it would spin).
const int ACCEPT_PAUSE_MS = 100;
}  // namespace

TESSRAnet_workerServer_c::TESSRAnet_workerServer_c() {}

TESSRAnet_workerServer_c::~TESSRAnet_workerServer_c() {
    for (Waiting& w : pending) ::close(w.fd);
    for (Worker& w : workers) {
        ::kill(w.pid, SIGKILL);
        while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void TESSRAnet_workerServer_c::setLimits(const Limits& l) { limits = l; }

int TESSRAnet_workerServer_c::admit(int) { return 1; }

int TESSRAnet_workerServer_c::serveRound(int listenFd, int waitMs) {
    if (listenFd < 0) return -1;
    tessra::setNonBlocking(listenFd, true);
    reapWorkers();
    const long long now = tessra::nowMs();
    const bool acceptNow = now >= acceptPausedUntil;
    std::vector<struct pollfd> fds;
    fds.push_back({listenFd, (short)(acceptNow ? POLLIN : 0), 0});
    for (const Waiting& w : pending) fds.push_back({w.fd, (short)(w.whole ? 0 : POLLIN), 0});
    int r = ::poll(fds.data(), (nfds_t)fds.size(), nextWakeMs(waitMs));
    if (r < 0 && errno != EINTR) return 0;
    if (r > 0) {
        // Before accepting: accepting may reorder the table.
        for (size_t i = 0; i < pending.size(); ++i)
            if (fds[i + 1].revents) readFrom(pending[i]);
        if (fds[0].revents & POLLIN) acceptAll(listenFd);
    }
    dropLate();
    startWorkers(listenFd);
    return 0;
}

void TESSRAnet_workerServer_c::acceptAll(int listenFd) {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) acceptPausedUntil = tessra::nowMs() + ACCEPT_PAUSE_MS;
            return;
        }
        if (!admit(fd) || !makeRoom()) {
            ::close(fd);
            continue;
        }
        pending.push_back(Waiting{fd, tessra::nowMs(), 0, std::string(), false, false});
        readFrom(pending.back());
    }
}

// The oldest connection whose request is still incomplete gives way; when
// every waiting request is whole there is no room.
bool TESSRAnet_workerServer_c::makeRoom() {
    if ((int)pending.size() < limits.maxPending) return true;
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].whole) continue;
        ::close(pending[i].fd);
        pending.erase(pending.begin() + (long)i);
        return true;
    }
    return false;
}

void TESSRAnet_workerServer_c::readFrom(Waiting& w) {
    while (!w.whole && !w.dead) {
        const int have = (int)w.bytes.size();
        const int need = expectedSize(w.bytes.data(), have);
        if (need < have || need > limits.maxRequest) {
            w.dead = true;
            return;
        }
        if (need == have) {
            w.whole = true;
            return;
        }
        w.bytes.resize((size_t)need);
        ssize_t n = ::recv(w.fd, &w.bytes[(size_t)have], (size_t)(need - have), MSG_DONTWAIT);
        w.bytes.resize((size_t)have + (size_t)(n > 0 ? n : 0));
        if (n > 0) {
            if (w.firstByteMs == 0) w.firstByteMs = tessra::nowMs();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        w.dead = true;  // end of stream or an error before the request was whole
    }
}

bool TESSRAnet_workerServer_c::late(const Waiting& w, long long now) const {
    if (w.whole) return false;
    if (w.firstByteMs == 0) return now - w.acceptedMs > limits.idleMs;
    return now - w.firstByteMs > limits.messageMs;
}

void TESSRAnet_workerServer_c::dropLate() {
    const long long now = tessra::nowMs();
    auto gone = [&](const Waiting& w) {
        if (!w.dead && !late(w, now)) return false;
        ::close(w.fd);
        return true;
    };
    pending.erase(std::remove_if(pending.begin(), pending.end(), gone), pending.end());
}

void TESSRAnet_workerServer_c::startWorkers(int listenFd) {
    for (size_t i = 0; i < pending.size() && (int)workers.size() < limits.maxWorkers;) {
        if (pending[i].whole)
            startWorker(listenFd, i);  // removes entry i
        else
            ++i;
    }
}

void TESSRAnet_workerServer_c::startWorker(int listenFd, size_t index) {
    Waiting w = std::move(pending[index]);
    pending.erase(pending.begin() + (long)index);
    std::fflush(nullptr);  // nothing buffered is written twice
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(listenFd);
        for (Waiting& other : pending) ::close(other.fd);
        tessra::setNonBlocking(w.fd, false);
        serve(w.fd, w.bytes.data(), (int)w.bytes.size());
        ::close(w.fd);
        std::fflush(nullptr);
        ::_exit(0);
    }
    if (pid < 0)
        std::perror("worker process");
    else
        workers.push_back(Worker{pid, tessra::nowMs()});
    ::close(w.fd);
}

void TESSRAnet_workerServer_c::reapWorkers() {
    const long long now = tessra::nowMs();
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

int TESSRAnet_workerServer_c::nextWakeMs(int waitMs) const {
    long long wake = waitMs < 0 ? 1000 : waitMs;
    const long long now = tessra::nowMs();
    for (const Waiting& w : pending) {
        if (w.whole) continue;
        const long long deadline =
            w.firstByteMs == 0 ? w.acceptedMs + limits.idleMs : w.firstByteMs + limits.messageMs;
        wake = std::min(wake, std::max(0LL, deadline - now + 1));
    }
    if (!workers.empty()) wake = std::min<long long>(wake, REAP_INTERVAL_MS);
    if (now < acceptPausedUntil) wake = std::min(wake, acceptPausedUntil - now);
    return (int)wake;
}
