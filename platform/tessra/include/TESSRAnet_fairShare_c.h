#ifndef TESSRANET_FAIRSHARE_C_H
#define TESSRANET_FAIRSHARE_C_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// How a server shares itself among its callers, so that no caller, however
// patient, locks the others out. The one rule of the key/value server
// (TESSRAdb_server_c, run by keyhub), the worker server
// (TESSRAnet_workerServer_c: the remote-call manager of mibdaemon, and
// tpserver) and the test daemon (benchdaemon); each says in its own header
// what its places are and for which callers it is busy.
//
// Deadline. A message must be whole within MESSAGE_MS of its first byte; the
// clock starts again with each whole message that leaves part of the next one
// behind, so a caller that keeps sending is never cut off, and one that
// trickles is. A server may also bound the wait for a caller's first byte.
//
// Room. Places are counted per caller address (the numeric address of the
// peer; the addresses of this host count apart, 127.0.0.1 and 127.0.0.2 as
// two). When every place is taken, a newcomer from address A takes the place
// of
//   - a caller of an address that holds more places than A, or
//   - a caller of A itself that has made no progress yet: one that has never
//     sent a whole message, or is in the middle of one;
// of these, one of the address that holds the most places, and of that
// address's the one that has made the least progress (never a whole message
// before a whole message, then the earliest latest progress, then the
// earliest comer). A caller the server is busy for (held) never gives way.
// When no caller may give way, the newcomer is refused. A server may also cap
// the places of one address (its share); a newcomer beyond its address's
// share may only take the place of a caller of its own.
//
// Work. A server that hands whole requests to at most N workers (the
// worker server) may name, for a request, what its work is shared by (its
// share key: for a query, the agent it asks). The requests of one key run
// in at most workShare(N), half the workers, while the others wait, even
// with workers free, so that a request of another key (or of none) finds a
// free worker at once however many of one key wait. A free worker goes to
// the waiting request
//   - whose key runs the fewest workers (a request without key counts as
//     one whose key runs none), so that the next free worker goes to a
//     request of another key before more of the one at its share;
//   - then whose address runs the fewest workers, so that many requests of
//     one caller wait behind the first of another;
//   - then the one that came whole first (then the earliest comer).
//
// Answers. A server whose callers may send many requests without reading
// the answers (the key/value server) takes no request whose answer would go
// to a caller whose unsent output passes OUTPUT_BACKLOG bytes, nor anything
// its sender sent after it, and reads nothing more from that sender
// meanwhile; it goes on once that output is below the backlog again. A
// caller that asks and never reads so makes the server answer at most once
// beyond the backlog, however fast it asks, and the server's time goes to
// the callers that read. The server, not the caller, holds up such a
// request: the caller's message deadline does not run meanwhile.
//
// Descriptors. Places are lowered to what the descriptor limit leaves after
// DESCRIPTORS_KEPT, so that a newcomer can always be accepted and decided on;
// should accept still run out of descriptors, the listener rests for
// ACCEPT_PAUSE_MS (it stays readable, so polling it would spin).
//
// Accepting. Newcomers are taken in the order they came, each decided on
// before the next is accepted, at most ACCEPTS_PER_ROUND in one round, so
// that a stream of connections does not keep the callers waiting.
class TESSRAnet_fairShare_c {
public:
    static constexpr int MESSAGE_MS = 2000;
    static constexpr int ACCEPT_PAUSE_MS = 100;
    static constexpr size_t OUTPUT_BACKLOG = 256u << 10;
    // Standard streams, listener, wake-up and status pipes, the newcomer
    // being decided on, and what a server opens for its own work.
    static constexpr int DESCRIPTORS_KEPT = 16;
    static constexpr int ACCEPTS_PER_ROUND = 256;

    // What a server knows of one caller for deadlines and room.
    struct Caller {
        std::string address;           // numeric address of the peer
        long long arrivedMs = 0;       // when it was accepted
        long long messageSinceMs = 0;  // first byte of its unfinished message; 0: none
        long long progressMs = 0;      // its latest whole message, or what the server counts as such; 0: none
        bool held = false;             // the server is busy for it: it never gives way
        std::string shareKey;          // what its request's work is shared by (Work); "": nothing

        // Bytes of it were taken in at now: tookWhole when they completed at
        // least one message, partLeft when part of a message is held after
        // them (or the server waits for the rest of a request).
        void noteInput(long long now, bool tookWhole, bool partLeft);
        // When it must be done by (0: no deadline): its unfinished message
        // within messageMs; with firstByteMs > 0, its first byte within
        // firstByteMs of its arrival.
        long long deadline(int messageMs, int firstByteMs = 0) const;
        bool late(long long now, int messageMs, int firstByteMs = 0) const;
        // Never a whole message yet, or in the middle of one.
        bool stalled() const { return progressMs == 0 || messageSinceMs != 0; }
    };

    static long long nowMs();  // a monotonic clock
    // The numeric address of fd's peer, IPv4 as such; "" when it has none.
    static std::string peerAddress(int fd);
    // wanted, lowered to what the descriptor limit leaves after
    // DESCRIPTORS_KEPT; at least 1.
    static int placesWithinDescriptors(int wanted);
    // The places address holds among callers (null entries are free places).
    static int placesOf(const std::vector<const Caller*>& callers, const std::string& address);
    // The index in callers of the caller that gives way to a newcomer from
    // address under the rule above, or -1 (the newcomer is refused).
    // ownOnly: the newcomer's address is at its share; only a caller of its
    // own may give way.
    static int giveWay(const std::vector<const Caller*>& callers, const std::string& address, bool ownOnly = false);
    // The most workers of maxWorkers that the requests of one share key run:
    // half, at least 1.
    static int workShare(int maxWorkers);
    // The index in waiting of the request the next free worker goes to under
    // the rule above (Work), or -1 when none may have it; running: the
    // callers the workers serve (null entries: none), waiting: the callers
    // whose whole requests wait (null entries: none).
    static int nextToRun(const std::vector<const Caller*>& running, const std::vector<const Caller*>& waiting,
                         int maxWorkers);
    // waitMs (negative: without limit) shortened to end at deadline (0: none).
    static int untilDeadline(int waitMs, long long deadline, long long now);

    class AcceptPause;
    // One round of Accepting at listenFd: each connection (close-on-exec,
    // non-blocking) goes to decide, which keeps or closes it and returns
    // false to end the round early. A connection interrupted or aborted
    // before it was taken is skipped; the round ends when none is waiting
    // or accept fails, and a lack of descriptors rests the listener (pause).
    static void acceptRound(int listenFd, AcceptPause& pause, const std::function<bool(int fd)>& decide);

    // The listener's rest after accept ran out of descriptors.
    class AcceptPause {
    public:
        // accept failed with err at now; only a lack of descriptors rests.
        void noteFailure(int err, long long now);
        bool resting(long long now) const { return now < untilMs; }
        // waitMs (negative: without limit) shortened to end with the rest.
        int shorten(int waitMs, long long now) const;

    private:
        long long untilMs = 0;
    };
};

#endif
