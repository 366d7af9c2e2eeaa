#ifndef NORV_POLL_H
#define NORV_POLL_H

// Waiting for something another process or thread brings about. A test
// asks again and again until the answer is yes or its deadline passes,
// never sleeping a fixed time and hoping: on a loaded machine, or under
// the sanitizers, things take many times longer than on an idle one.

#include <algorithm>
#include <chrono>
#include <thread>

namespace norvtest {

// Asks `done` until it holds (true) or timeoutMs passed (false). It is asked
// at once, then after pauses that grow from 10 ms to 100 ms: quick for what
// comes quickly, light on the machine for a check that runs a program.
template <typename Done>
bool pollUntil(Done&& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int pauseMs = 10;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    pauseMs = std::min(pauseMs * 2, 100);
  }
  return true;
}

}  // namespace norvtest

#endif
