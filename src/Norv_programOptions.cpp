#include "Norv_programOptions.h"

#include <cstdio>
#include <cstring>

namespace {

bool isHelp(const char* word) { return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0; }

bool isOneOf(const char* word, std::initializer_list<const char*> options) {
  for (const char* option : options)
    if (std::strcmp(word, option) == 0) return true;
  return false;
}

}  // namespace

int norvAnswerOptions(int argc, char** argv, const char* program, const char* usage,
                      std::initializer_list<const char*> options) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && isHelp(argv[i])) {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] != '-' || isOneOf(argv[i], options)) continue;
    std::fprintf(stderr, "%s: unknown option '%s'\n%s", program, argv[i], usage);
    return 2;
  }
  return NORV_GO_ON;
}
