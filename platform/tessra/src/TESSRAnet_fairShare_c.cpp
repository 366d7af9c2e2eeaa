/*
 * Decides which caller gets a place, which one loses it and which request runs next, so that one
 * address or share key cannot crowd out the rest. Each Caller carries its times and address;
 * giveWay and nextToRun rank lists of them and return an index, or -1 for none, leaving the action
 * to their user. Times are milliseconds from nowMs, and 0 stands for "not set". acceptRound takes
 * new connections and AcceptPause shortens waits while descriptors are short.
 */
#include "TESSRAnet_fairShare_c.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "tessra_internal.h"

using Caller = TESSRAnet_fairShare_c::Caller;

// A part that grows without completing a message keeps its old start time, so sending a byte now
// and then does not postpone the deadline.
void Caller::noteInput(long long now, bool tookWhole, bool partLeft) {
    if (tookWhole) progressMs = now;
    if (!partLeft)
        messageSinceMs = 0;
    else if (tookWhole || messageSinceMs == 0)
        messageSinceMs = now;  // the next message begins
}

// The message clock comes first. The first-byte limit holds until progressMs is set: arrivedMs
// 1000 with firstByteMs 500 is late from 1500 on. A caller between messages has no deadline,
// returned as 0.
long long Caller::deadline(int messageMs, int firstByteMs) const {
    if (messageSinceMs != 0) return messageSinceMs + messageMs;
    if (firstByteMs > 0 && progressMs == 0) return arrivedMs + firstByteMs;
    return 0;
}

bool Caller::late(long long now, int messageMs, int firstByteMs) const {
    const long long end = deadline(messageMs, firstByteMs);
    return end != 0 && now >= end;
}

long long TESSRAnet_fairShare_c::nowMs() { return tessra::nowMs(); }

std::string TESSRAnet_fairShare_c::peerAddress(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "";
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(peer).sin_addr, text, sizeof text);
    } else if (peer.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<sockaddr_in6&>(peer).sin6_addr;
        // An IPv4 peer on an IPv6 socket is written as plain IPv4, the last 4 of its 16 bytes, so
        // both forms count as one address.
        if (IN6_IS_ADDR_V4MAPPED(&a))
            inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    return text;
}

int TESSRAnet_fairShare_c::placesWithinDescriptors(int wanted) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return wanted;
    // Leaves DESCRIPTORS_KEPT descriptors for other uses, yet returns at least 1 even under a very
    // low limit.
    const long room = (long)rl.rlim_cur - DESCRIPTORS_KEPT;
    return (int)std::max(1L, std::min((long)wanted, room));
}

int TESSRAnet_fairShare_c::placesOf(const std::vector<const Caller*>& callers, const std::string& address) {
    return (int)std::count_if(callers.begin(), callers.end(),
                              [&](const Caller* c) { return c && c->address == address; });
}

namespace {
// True when a gives way before b: fewer places held by its address last,
// then the less progress, then the earlier comer.
bool givesWayBefore(const Caller& a, int placesA, const Caller& b, int placesB) {
    if (placesA != placesB) return placesA > placesB;
    if ((a.progressMs == 0) != (b.progressMs == 0)) return a.progressMs == 0;
    if (a.progressMs != b.progressMs) return a.progressMs < b.progressMs;
    return a.arrivedMs < b.arrivedMs;
}
}  // namespace

// Picks the caller to drop for a newcomer from address. The map's keys are views into the callers'
// own strings, so the callers must stay unchanged while it is used.
int TESSRAnet_fairShare_c::giveWay(const std::vector<const Caller*>& callers, const std::string& address,
                                   bool ownOnly) {
    // Counted again for each newcomer while the server is full: kept cheap.
    std::unordered_map<std::string_view, int> places(callers.size());
    for (const Caller* c : callers)
        if (c) ++places[c->address];
    const auto found = places.find(address);
    const int own = found == places.end() ? 0 : found->second;
    int chosen = -1;
    int chosenPlaces = 0;
    for (size_t i = 0; i < callers.size(); ++i) {
        const Caller* c = callers[i];
        if (!c || c->held) continue;
        const int held = places.find(c->address)->second;
        const bool mine = c->address == address;
        // A caller from the newcomer's address must be stalled to be chosen. One from elsewhere
        // must belong to an address with more places than the newcomer's: if that has 2, an
        // address with 3 can lose one and an address with 2 cannot. ownOnly rules out the other
        // addresses.
        if (mine ? !c->stalled() : (ownOnly || held <= own)) continue;
        if (chosen < 0 || givesWayBefore(*c, held, *callers[(size_t)chosen], chosenPlaces)) {
            chosen = (int)i;
            chosenPlaces = held;
        }
    }
    return chosen;
}

// One share key may hold half the workers, but at least one: 5 workers give 2, and 1 gives 1.
int TESSRAnet_fairShare_c::workShare(int maxWorkers) { return std::max(1, maxWorkers / 2); }

int TESSRAnet_fairShare_c::nextToRun(const std::vector<const Caller*>& running,
                                     const std::vector<const Caller*>& waiting, int maxWorkers) {
    std::unordered_map<std::string_view, int> ofKey, ofAddress;
    for (const Caller* c : running) {
        if (!c) continue;
        ++ofAddress[c->address];
        if (!c->shareKey.empty()) ++ofKey[c->shareKey];
    }
    auto count = [](const std::unordered_map<std::string_view, int>& counts, const std::string& name) {
        const auto found = counts.find(name);
        return found == counts.end() ? 0 : found->second;
    };
    const int share = workShare(maxWorkers);
    int chosen = -1;
    std::tuple<int, int, long long, long long> chosenOrder;
    for (size_t i = 0; i < waiting.size(); ++i) {
        const Caller* c = waiting[i];
        if (!c) continue;
        // Requests without a key count as 0 runs, so the share limit does not hold them back;
        // their address still counts in the order below.
        const int keyRuns = c->shareKey.empty() ? 0 : count(ofKey, c->shareKey);
        if (keyRuns >= share) continue;
        // Tuples compare from left to right: fewest runs of the key, then fewest of the address,
        // then the oldest progress, then the earliest arrival. On a full tie the first in the list
        // stays chosen.
        const auto order = std::make_tuple(keyRuns, count(ofAddress, c->address), c->progressMs, c->arrivedMs);
        if (chosen < 0 || order < chosenOrder) {
            chosen = (int)i;
            chosenOrder = order;
        }
    }
    return chosen;
}

// Cuts a wait so that it ends by the deadline: waitMs 200, deadline 1050 and now 1000 give 50. A
// negative waitMs means no limit and becomes the time left; a deadline already past gives 0.
int TESSRAnet_fairShare_c::untilDeadline(int waitMs, long long deadline, long long now) {
    if (deadline == 0) return waitMs;
    const long long left = std::max(0LL, deadline - now);
    return waitMs < 0 || left < waitMs ? (int)left : waitMs;
}

void TESSRAnet_fairShare_c::acceptRound(int listenFd, AcceptPause& pause, const std::function<bool(int fd)>& decide) {
    // The cap returns control to the caller's loop even under a steady stream of connections.
    // listenFd must be non-blocking, or the accept after the last waiting connection would block.
    for (int n = 0; n < ACCEPTS_PER_ROUND;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            pause.noteFailure(errno, nowMs());
            return;
        }
        ++n;
        // decide takes over fd, which is not closed here; returning false ends the round.
        if (!decide(fd)) return;
    }
}

void TESSRAnet_fairShare_c::AcceptPause::noteFailure(int err, long long now) {
    // Running out of descriptors leaves the connection queued and the listener readable, so
    // polling again at once would spin. Other errors, such as EAGAIN on an empty queue, set no
    // pause.
    if (err == EMFILE || err == ENFILE) untilMs = now + ACCEPT_PAUSE_MS;
}

int TESSRAnet_fairShare_c::AcceptPause::shorten(int waitMs, long long now) const {
    return resting(now) ? untilDeadline(waitMs, untilMs, now) : waitMs;
}
