// keyhub: runs one key/value server of the toolkit stand-in (D8).
//   keyhub --port N [--bind ADDR] [--verbose]
// Prints "keyhub: listening on ADDR:PORT" on standard output once it listens
// (--port 0 picks a free port). Exits 0 on SIGINT/SIGTERM, 1 when it cannot
// listen, 2 on a usage error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TESSRAdb_server_c.h"
#include "TESSRAinit.h"

namespace {
TESSRAdb_server_c* theServer = nullptr;

void onSignal(int) {
    if (theServer) theServer->stop();
}

void usage(FILE* f) {
    std::fprintf(f,
                 "usage: keyhub --port N [--bind ADDR] [--verbose]\n"
                 "  Runs a key/value server of the toolkit stand-in.\n"
                 "  --port N     TCP port to listen on (0 = any free port)\n"
                 "  --bind ADDR  address to listen on (default 127.0.0.1)\n"
                 "  --verbose    report dropped clients on standard error\n"
                 "  Prints \"keyhub: listening on ADDR:PORT\" once it listens.\n"
                 "  Keeps the last value per (path, key); forwards each put to every other\n"
                 "  client, never to its sender; an empty put removes the key.\n");
}

bool parsePort(const char* s, int* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (*end || v < 0 || v > 65535) return false;
    *out = (int)v;
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    int port = -1;
    std::string bind = "127.0.0.1";
    int verbose = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--port" && i + 1 < argc) {
            if (!parsePort(argv[++i], &port)) {
                std::fprintf(stderr, "keyhub: bad port '%s'\n", argv[i]);
                return 2;
            }
        } else if (a.rfind("--port=", 0) == 0) {
            if (!parsePort(a.c_str() + 7, &port)) {
                std::fprintf(stderr, "keyhub: bad port '%s'\n", a.c_str() + 7);
                return 2;
            }
        } else if (a == "--bind" && i + 1 < argc) {
            bind = argv[++i];
        } else if (a.rfind("--bind=", 0) == 0) {
            bind = a.substr(7);
        } else if (a == "--verbose") {
            verbose = 1;
        } else {
            std::fprintf(stderr, "keyhub: unknown argument '%s'\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (port < 0) {
        std::fprintf(stderr, "keyhub: --port is required\n");
        usage(stderr);
        return 2;
    }
    TESSRAinit();
    TESSRAdb_server_c server;
    server.setVerbose(verbose);
    if (server.init(port, bind.c_str()) != TESSRAdb_server_c::OK) {
        std::fprintf(stderr, "keyhub: %s\n", server.getError());
        return 1;
    }
    theServer = &server;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::printf("keyhub: listening on %s:%d\n", server.getBindAddress(), server.getPort());
    std::fflush(stdout);
    server.run();
    theServer = nullptr;
    if (verbose) std::fprintf(stderr, "keyhub: stopped\n");
    return 0;
}
