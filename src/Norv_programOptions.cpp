/*
 * Answers help requests, turns away unknown options and reads port numbers strictly. The option
 * check returns an exit status, or NORV_GO_ON when the program should continue. The port reader is
 * silent; its argument variant adds the message on stderr.
 */
#include "Norv_programOptions.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

bool isHelp(const char* word) { return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0; }

constexpr int kHighestPort = 65535;

bool isOneOf(const char* word, std::initializer_list<const char*> options) {
  for (const char* option : options)
    if (std::strcmp(word, option) == 0) return true;
  return false;
}

}  // namespace

int norvAnswerOptions(int argc, char** argv, const char* program, const char* usage,
                      std::initializer_list<const char*> options) {
  // A pass of its own, so that help wins even after an unknown option.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && isHelp(argv[i])) {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    // Words without a leading '-' pass unjudged, option values among them. The match is exact, so
    // a listed "--port" does not cover "--port=80".
    if (argv[i] == nullptr || argv[i][0] != '-' || isOneOf(argv[i], options)) continue;
    std::fprintf(stderr, "%s: unknown option '%s'\n%s", program, argv[i], usage);
    return 2;
  }
  return NORV_GO_ON;
}

bool norvReadPort(const char* text, int& port, NorvPortZero zero) {
  if (text == nullptr) return false;
  const char* end = text + std::strlen(text);
  // from_chars takes neither blanks nor "+", but it does take "-".
  if (text == end || *text == '-') return false;
  int read = 0;
  const auto [stop, error] = std::from_chars(text, end, read);
  // "80x" stops early and "70000" is too high.
  if (error != std::errc() || stop != end || read > kHighestPort) return false;
  if (read == 0 && zero != NorvPortZero::FREE_PORT) return false;
  // Written only on success, so a refused text leaves the caller's value as it was.
  port = read;
  return true;
}

bool norvReadPortArgument(const char* program, const char* what, const char* text, int& port, NorvPortZero zero) {
  if (norvReadPort(text, port, zero)) return true;
  std::fprintf(stderr, "%s: %s '%s' is not a port: a whole number from 1 to %d%s\n", program, what, text ? text : "",
               kHighestPort, zero == NorvPortZero::FREE_PORT ? ", or 0 for a free port" : "");
  return false;
}
