// keyhub: runs one key/value server of the toolkit stand-in.
//   keyhub --port N [--bind ADDR] [--allow ADDR|CIDR ...] [--max-store BYTES]
//          [--max-queue BYTES] [--max-clients N] [--verbose]
// Prints "keyhub: listening on ADDR:PORT" on standard output once it listens
// (--port 0 picks a free port). Exits 0 on SIGINT/SIGTERM, 1 when it cannot
// listen, 2 on a usage error.
#include <malloc.h>
#include <sys/resource.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Norv_peers.h"
#include "Norv_programOptions.h"
#include "TESSRAdb_server_c.h"
#include "TESSRAinit.h"

namespace {
// Set from a successful init until run returns; onSignal has no other way to reach the server,
// which is a local of main.
TESSRAdb_server_c* theServer = nullptr;

void onSignal(int) {
    if (theServer) theServer->stop();
}

// Picks the largest of M and K that divides n exactly, so the text never rounds: 3072 gives "3K",
// 1536 stays "1536", and 1 GiB gives "1024M" as there is no G step.
std::string bytesText(size_t n) {
    if (n % (1u << 20) == 0) return std::to_string(n >> 20) + "M";
    if (n % (1u << 10) == 0) return std::to_string(n >> 10) + "K";
    return std::to_string(n);
}

void usage(FILE* f) {
    // A default-constructed Limits, the same start values Options holds, so the defaults in the
    // help follow the server's own.
    const TESSRAdb_server_c::Limits d;
    std::fprintf(f,
                 "usage: keyhub --port N [--bind ADDR] [--allow ADDR|CIDR ...] [--max-store BYTES]\n"
                 "              [--max-queue BYTES] [--max-clients N] [--verbose]\n"
                 "  Runs a key/value server of the toolkit stand-in.\n"
                 "  --port N           TCP port to listen on (0 = any free port)\n"
                 "  --bind ADDR        address to listen on (default 127.0.0.1)\n"
                 "  --allow ADDR|CIDR  also serve peers from this address or range, such as\n"
                 "                     192.0.2.7 or 10.1.0.0/16 (repeatable). This host is always\n"
                 "                     served: loopback, and the bound address itself; any other\n"
                 "                     peer is refused unless allowed, also with --bind 0.0.0.0.\n"
                 "  --max-store BYTES  bytes of stored values (default %s); a put past it is\n"
                 "                     not stored nor forwarded, and its sender is dropped\n"
                 "  --max-queue BYTES  unsent bytes for one client (default %s); a client that\n"
                 "                     stops reading is dropped there\n"
                 "  --max-clients N    open connections (default %d, lowered to what the\n"
                 "                     descriptor limit allows); when full, a new connection\n"
                 "                     takes the place of one from an address that holds more,\n"
                 "                     or of one from its own address that has sent nothing\n"
                 "  --verbose          report every dropped client on standard error\n"
                 "  BYTES may end in K, M or G. A message must arrive whole within %d ms of\n"
                 "  its first byte, or its sender is dropped.\n"
                 "  Prints \"keyhub: listening on ADDR:PORT\" once it listens.\n"
                 "  Keeps the last value per (path, key); forwards each put to every other\n"
                 "  client, never to its sender; an empty put removes the key.\n",
                 bytesText(d.maxStoredBytes).c_str(), bytesText(d.maxQueuedBytes).c_str(), d.maxClients,
                 d.messageMs);
}

// A positive count, with an optional K, M or G (powers of 1024).
bool parseBytes(const std::string& s, size_t* out) {
    unsigned long long v = 0;
    const char* last = s.data() + s.size();
    // For an unsigned type from_chars takes no leading blank or sign and reports a number too
    // large for v as an error, so "-1" and " 5" both fail here.
    auto [end, error] = std::from_chars(s.data(), last, v);
    if (error != std::errc() || end == s.data() || v == 0) return false;
    int shift = 0;
    if (end != last) {
        // Just one character may follow the digits: "64K" passes, "64KB" does not.
        if (end + 1 != last) return false;
        switch (*end) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            default: return false;
        }
    }
    // Checked before shifting, since the shift would drop high bits silently: with G the largest v
    // is 17179869183, and one more would wrap to 0.
    if (v > (~0ULL >> shift)) return false;
    *out = (size_t)(v << shift);
    return true;
}

// Unlike parseBytes it takes no suffix: the digits must reach the end of the text. Zero, negative
// and overflowing values fail too, and *out is written only on success.
bool parseCount(const std::string& s, int* out) {
    int v = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (error != std::errc() || end != s.data() + s.size() || v <= 0) return false;
    *out = v;
    return true;
}

// Each connection takes a descriptor; the usual soft limit (1024) would let
// idle connections crowd out new clients long before the connection cap.
void raiseDescriptorLimit() {
    struct rlimit rl;
    // Raising the soft limit up to the hard one needs no privilege. If either call fails, the old
    // limit simply stays in force.
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
}

// The server's peer check. `allowed` is the pointer main hands to setPeerCheck, so that vector
// must outlive the server's run. Any result other than ALLOWED refuses the peer.
int servePeer(int fd, void* allowed) {
    return norvCheckPeer(fd, *static_cast<std::vector<std::string>*>(allowed)) == NorvPeerCheck::ALLOWED;
}

struct Options {
    // -1 marks a port that was not given; 0 cannot, as it asks for a free port.
    int port = -1;
    std::string bind = "127.0.0.1";
    std::vector<std::string> allow;
    TESSRAdb_server_c::Limits limits;
    int verbose = 0;
};

// The value of option `name` at argv[i] ("--name V" or "--name=V"); null if
// argv[i] is another option. Advances i past a separate value.
const char* optionValue(const char* name, int argc, char** argv, int& i) {
    size_t n = std::strlen(name);
    if (std::strncmp(argv[i], name, n) != 0) return nullptr;
    // The character after the name decides: "--port=80" yields "80", while "--portable" matches
    // neither test and yields null. "--port=" yields an empty value, not null, so the value's own
    // check has to judge it.
    if (argv[i][n] == '=') return argv[i] + n + 1;
    // The next word is taken whatever it looks like, even another option. A name that ends the
    // command line yields null and is then reported as an unknown argument.
    if (argv[i][n] == 0 && i + 1 < argc) return argv[++i];
    return nullptr;
}

// 0 to run, or the exit status (help: 0 after printing it, as -1).
int parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        // Copied before optionValue can move i on to the value, so the messages below still name
        // the option.
        std::string a = argv[i];
        const char* v = nullptr;
        bool ok = true;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return -1;
        } else if (a == "--verbose") {
            o.verbose = 1;
        } else if ((v = optionValue("--port", argc, argv, i))) {
            if (!norvReadPortArgument("keyhub", "--port", v, o.port, NorvPortZero::FREE_PORT)) return 2;
        } else if ((v = optionValue("--bind", argc, argv, i))) {
            o.bind = v;
        } else if ((v = optionValue("--allow", argc, argv, i))) {
            ok = norvIsAllowEntry(v);
            // Added even when the check failed; the !ok test below ends the parse before the list
            // is used.
            o.allow.push_back(v);
        } else if ((v = optionValue("--max-store", argc, argv, i))) {
            ok = parseBytes(v, &o.limits.maxStoredBytes);
        } else if ((v = optionValue("--max-queue", argc, argv, i))) {
            ok = parseBytes(v, &o.limits.maxQueuedBytes);
        } else if ((v = optionValue("--max-clients", argc, argv, i))) {
            ok = parseCount(v, &o.limits.maxClients);
        } else {
            std::fprintf(stderr, "keyhub: unknown argument '%s'\n", a.c_str());
            usage(stderr);
            return 2;
        }
        if (!ok) {
            // Cuts "--max-store=0" down to "--max-store"; without a '=', find gives npos and
            // substr keeps the whole word.
            std::fprintf(stderr, "keyhub: bad value '%s' for %s\n", v, a.substr(0, a.find('=')).c_str());
            return 2;
        }
    }
    // Tested after the loop, so options may come in any order and --help works without a port.
    if (o.port < 0) {
        std::fprintf(stderr, "keyhub: --port is required\n");
        usage(stderr);
        return 2;
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    Options o;
    int status = parseOptions(argc, argv, o);
    if (status != 0) return status < 0 ? 0 : status;
    // Large values and buffers get mappings of their own, given back whole
    // when freed, so that memory falls again after a large value goes.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Done before the server is set up, because the client cap is lowered to what the descriptor
    // limit allows.
    raiseDescriptorLimit();
    TESSRAinit();
    TESSRAdb_server_c server;
    server.setVerbose(o.verbose);
    server.setLimits(o.limits);
    // Passes a pointer to o.allow; o is declared before server and so is destroyed after it.
    server.setPeerCheck(servePeer, &o.allow);
    if (server.init(o.port, o.bind.c_str()) != TESSRAdb_server_c::OK) {
        std::fprintf(stderr, "keyhub: %s\n", server.getError());
        return 1;
    }
    // Set before the handlers are installed, so that the first signal they catch already finds the
    // server.
    theServer = &server;
    struct sigaction sa;
    // Zeroed flags leave SA_RESTART out, so a signal interrupts a blocking wait with EINTR instead
    // of letting it resume unnoticed.
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::printf("keyhub: listening on %s:%d\n", server.getBindAddress(), server.getPort());
    // Standard output is fully buffered when it is a pipe; without the flush a program waiting for
    // this line would not see it while run is busy.
    std::fflush(stdout);
    server.run();
    // The handlers stay installed, so a late signal must not reach a server that is about to be
    // destroyed.
    theServer = nullptr;
    if (o.verbose) std::fprintf(stderr, "keyhub: stopped\n");
    return 0;
}
