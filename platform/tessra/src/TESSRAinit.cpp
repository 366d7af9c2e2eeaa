#include "TESSRAinit.h"

#include <mutex>

namespace {
std::once_flag initOnce;
}

int TESSRAinit() {
    // Nothing process-wide is needed: sockets use MSG_NOSIGNAL and
    // SOCK_CLOEXEC, so signal settings stay the caller's.
    std::call_once(initOnce, [] {});
    return 0;
}
