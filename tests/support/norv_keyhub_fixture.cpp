/*
 * Runs the server program as a child process and learns where it listens from the first line it
 * prints. start() puts the launcher prefix before the program and the extra arguments after it,
 * then lets the parser fill host_ and port_. A child whose line is missing or malformed is killed
 * before start() returns false.
 */
#include "norv_keyhub_fixture.h"

#include <cstdlib>

#include "norv_test_paths.h"

namespace norvtest {

bool parseKeyhubListeningLine(const std::string& line, std::string* addr, int* port) {
    const std::string prefix = "keyhub: listening on ";
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = line.substr(prefix.size());
    // The last colon separates the port, so "::1:7000" gives "::1" and 7000.
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    char* end = nullptr;
    long p = std::strtol(rest.c_str() + colon + 1, &end, 10);
    // Text after the digits is refused; an empty port reads as 0 and fails the range.
    if (*end || p <= 0 || p > 65535) return false;
    *addr = rest.substr(0, colon);
    *port = (int)p;
    return true;
}

bool KeyhubProcess::start(int port, const std::string& bind, const std::vector<std::string>& extra,
                          int timeoutMs) {
    std::vector<std::string> argv = launcher_;
    const std::vector<std::string> own = {program("keyhub"), "--port", std::to_string(port), "--bind", bind};
    argv.insert(argv.end(), own.begin(), own.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!child_.start(argv, true)) {
        error_ = child_.error();
        return false;
    }
    std::string line;
    if (!child_.readLine(&line, timeoutMs)) {
        error_ = "keyhub printed no listening line";
        child_.kill();
        return false;
    }
    if (!parseKeyhubListeningLine(line, &host_, &port_)) {
        error_ = "unexpected keyhub output: " + line;
        child_.kill();
        return false;
    }
    return true;
}

}  // namespace norvtest
