/*
 * Keeps a process-wide table of test overrides for the local host name, connect targets and listen
 * ports, and records which port each listener really got. Tests fill the table through the set and
 * map functions, and the networking code consults it through the apply and get functions. Each
 * function takes the one mutex for its whole body, so a lookup never sees a half-made change. With
 * no entries, names and ports pass through unchanged.
 */
#include "TESSRAtest_hooks.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {
struct Target {
    std::string host;
    bool keepHost;
    int port;
};
struct Hooks {
    std::mutex mu;
    std::string hostName;
    std::map<std::pair<std::string, int>, Target> hostPortMap;
    std::map<int, int> portMap;
    std::map<int, int> listenMap;
    std::map<int, int> bound;
};
Hooks& hooks() {
    static Hooks* h = new Hooks;  // never destroyed: usable during static destruction
    return *h;
}
}  // namespace

// Used by TESSRAnet_socketbase_c::getHostName.
bool TESSRAtest_getLocalHostNameOverride(std::string* out) {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> g(h.mu);
    if (h.hostName.empty()) return false;
    *out = h.hostName;
    return true;
}

// Used by the listeners after a successful bind.
void TESSRAtest_recordBound(int requestedPort, int boundPort) {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> g(h.mu);
    h.bound[requestedPort] = boundPort;
}

void TESSRAtest_setLocalHostName(const char* name) {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> g(h.mu);
    h.hostName = name ? name : "";
}

void TESSRAtest_mapHostPort(const char* host, int port, const char* toHost, int toPort) {
    if (!host) return;
    Hooks& h = hooks();
    std::lock_guard<std::mutex> g(h.mu);
    auto k = std::make_pair(std::string(host), port);
    // A target port of zero or less removes the mapping instead of storing it.
    if (toPort <= 0) {
        h.hostPortMap.erase(k);
        return;
    }
    // A null toHost redirects the port alone and leaves the caller's host as it is.
    h.hostPortMap[k] = Target{toHost ? toHost : "", toHost == nullptr, toPort};
}

void TESSRAtest_mapPort(int port, int toPort) {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> g(h.mu);
    if (toPort <= 0)
        h.portMap.erase(port);
    else
        h.portMap[port] = toPort;
}

void TESSRAtest_mapListenPort(int port, int toPort) {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> g(h.mu);
    // Unlike in mapPort, 0 is stored here, since binding to port 0 asks the system for a free
    // port; only negative values remove the entry.
    if (toPort < 0)
        h.listenMap.erase(port);
    else
        h.listenMap[port] = toPort;
}

int TESSRAtest_boundPort(int requestedPort) {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> g(h.mu);
    auto it = h.bound.find(requestedPort);
    // 0 means that no bind was recorded for this requested port.
    return it == h.bound.end() ? 0 : it->second;
}

void TESSRAtest_applyConnectMap(char* host, int hostLen, int* port) {
    if (!port) return;
    Hooks& h = hooks();
    std::lock_guard<std::mutex> g(h.mu);
    if (host) {
        auto it = h.hostPortMap.find(std::make_pair(std::string(host), *port));
        if (it != h.hostPortMap.end()) {
            if (!it->second.keepHost && hostLen > 0) {
                // strncpy writes no terminator when the name fills the space, so the last byte is
                // set by hand: with hostLen 8, at most 7 characters are kept.
                std::strncpy(host, it->second.host.c_str(), (size_t)hostLen - 1);
                host[hostLen - 1] = 0;
            }
            *port = it->second.port;
            // A host-and-port match wins and ends the lookup, so its result is not mapped again:
            // with ("a", 80) to 8080 and port 8080 to 9090, the caller gets 8080.
            return;
        }
    }
    auto pit = h.portMap.find(*port);
    if (pit != h.portMap.end()) *port = pit->second;
}

int TESSRAtest_applyListenMap(int port) {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> g(h.mu);
    auto it = h.listenMap.find(port);
    return it == h.listenMap.end() ? port : it->second;
}

void TESSRAtest_clearAll() {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> g(h.mu);
    h.hostName.clear();
    h.hostPortMap.clear();
    h.portMap.clear();
    h.listenMap.clear();
    h.bound.clear();
}
