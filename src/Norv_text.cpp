/*
 * Makes owned copies of C strings and decides whether a name, a host word or a number is
 * acceptable before other code uses it. Copies come from new[], so their owner must release them
 * with delete[]. The checks answer false for null.
 */
#include "Norv_text.h"

#include <charconv>
#include <cstring>

char* norvCopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

void norvReplaceText(char*& field, const char* text) {
  char* copy = norvCopyText(text);
  // The old text is freed only after the copy exists, so text may point into field itself.
  delete[] field;
  field = copy;
}

bool norvIsPlainFileName(const char* name) {
  return name != nullptr && *name != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

bool norvIsHostName(const char* word) {
  if (word == nullptr || *word == '\0' || *word == '-') return false;
  for (const char* c = word; *c != '\0'; ++c) {
    const bool letterOrDigit = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
    if (!letterOrDigit && std::strchr(".-:_", *c) == nullptr) return false;
  }
  return true;
}

bool norvIsReceivedLogName(const char* name) {
  static constexpr char kSuffix[] = ".log";
  constexpr size_t kSuffixLength = sizeof kSuffix - 1;
  if (!norvIsPlainFileName(name) || name[0] == '.') return false;
  const size_t length = std::strlen(name);
  // The length test comes first: for "ab" the pointer would otherwise start before the name.
  return length > kSuffixLength && std::strcmp(name + length - kSuffixLength, kSuffix) == 0;
}

std::string norvRefusedLogNameText(const std::string& name) {
  return "The log file name \"" + name +
         "\" came from another copy and was refused: such a name must be a file in the working directory that "
         "does not begin with \".\" and ends in \".log\".";
}

bool norvWholeNumber(const char* text, long long& value) {
  if (text == nullptr) return false;
  const char* end = text + std::strlen(text);
  long long read = 0;
  const auto [stop, error] = std::from_chars(text, end, read);
  // Trailing characters, as in "12x", and numbers too big for long long are refused, and value
  // then keeps its old content.
  if (error != std::errc() || stop != end || text == end) return false;
  value = read;
  return true;
}
