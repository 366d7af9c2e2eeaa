/*
 * Decodes and encodes big-endian records whose texts carry an int32 length, from a memory block or
 * from a TCP link. The memory reader moves one offset forward through a single bounds check, and
 * its first failure sticks, so a chain of reads can be judged by its last result. The list
 * functions use that reader and the same layout for packing. The stream reader spends one deadline
 * over all the reads of a message, whether they block or gather pieces between other work.
 */
#include "Norv_recordReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "TESSRAnet_socketbase_c.h"
#include "TESSRAnet_tcpClient_c.h"

namespace {

// The steady clock keeps deadlines right when the system time is changed.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The block is not copied, so it must outlive the reader. A null block or a negative size counts
// as empty.
Norv_recordReader_c::Norv_recordReader_c(const char* data, int size)
    : data_(data), size_(data && size > 0 ? size : 0) {}

bool Norv_recordReader_c::fail() {
  failed_ = true;
  return false;
}

bool Norv_recordReader_c::take(int length, const char*& at) {
  // Subtracting from size_ keeps a huge length from overflowing the sum. With size 10 and offset
  // 6, a length of 4 passes and 5 fails.
  if (failed_ || length < 0 || length > size_ - offset_) return fail();
  at = data_ + offset_;
  offset_ += length;
  return true;
}

bool Norv_recordReader_c::readInt(int& value) {
  value = 0;
  const char* at = nullptr;
  if (!take(4, at)) return false;
  value = norvIntAt(at);
  return true;
}

bool Norv_recordReader_c::readDouble(double& value) {
  value = 0.0;
  const char* at = nullptr;
  if (!take(8, at)) return false;
  unsigned char b[8];
  std::memcpy(b, at, 8);
  uint64_t u = 0;
  for (unsigned char byte : b) u = (u << 8) | byte;
  std::memcpy(&value, &u, 8);
  return true;
}

bool Norv_recordReader_c::readCount(int& count, int maxCount, int minItemBytes) {
  if (!readInt(count)) return false;
  if (count < 0 || count > maxCount) {
    count = 0;
    return fail();
  }
  // Refuses a count the remaining bytes cannot hold before a caller reserves memory for it: 5
  // items of at least 8 bytes need 40. The product is taken in 64 bits so that it cannot wrap.
  if (minItemBytes > 0 && static_cast<long long>(count) * minItemBytes > remaining()) {
    count = 0;
    return fail();
  }
  return true;
}

bool Norv_recordReader_c::readText(std::string& text, int maxLength) {
  text.clear();
  int length = 0;
  if (!readInt(length)) return false;
  if (length < 0 || length > maxLength) return fail();
  return readBytes(text, length);
}

bool Norv_recordReader_c::readBytes(std::string& bytes, int length) {
  bytes.clear();
  const char* at = nullptr;
  if (!take(length, at)) return false;
  bytes.assign(at, static_cast<size_t>(length));
  return true;
}

bool norvReadTextList(const char* data, int size, int textsPerEntry, int maxEntries, int maxLength,
                      std::vector<std::string>& texts) {
  texts.clear();
  if (textsPerEntry < 1) return false;
  Norv_recordReader_c in(data, size);
  int count = 0;
  // Each text needs at least its 4-byte length.
  if (!in.readCount(count, maxEntries, 4 * textsPerEntry)) return false;
  // Collected apart and moved out at the end, so a failure leaves the caller an empty list, not
  // half of one.
  std::vector<std::string> read;
  read.reserve(static_cast<size_t>(count) * textsPerEntry);
  for (int i = 0; i < count * textsPerEntry; ++i) {
    std::string text;
    if (!in.readText(text, maxLength)) return false;
    read.push_back(std::move(text));
  }
  texts = std::move(read);
  return true;
}

namespace {

void appendBigEndian32(std::vector<char>& out, uint32_t value) {
  const char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                     static_cast<char>(value >> 8), static_cast<char>(value)};
  out.insert(out.end(), b, b + 4);
}

}  // namespace

// The caller must have 4 bytes at data. The bytes FF FF FF FE give -2.
int norvIntAt(const char* data) {
  unsigned char b[4];
  std::memcpy(b, data, 4);
  const uint32_t u = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
  int32_t s;
  std::memcpy(&s, &u, 4);
  return s;
}

void norvAppendInt(std::vector<char>& out, int value) { appendBigEndian32(out, static_cast<uint32_t>(value)); }

std::vector<char> norvPackTextList(const std::vector<std::string>& texts, int textsPerEntry) {
  std::vector<char> out;
  // Texts that do not fill an entry are left out: 5 texts at 2 per entry pack as count 2 and 4
  // texts.
  const size_t entries = textsPerEntry > 0 ? texts.size() / static_cast<size_t>(textsPerEntry) : 0;
  appendBigEndian32(out, static_cast<uint32_t>(entries));
  for (size_t i = 0; i < entries * static_cast<size_t>(textsPerEntry); ++i) {
    appendBigEndian32(out, static_cast<uint32_t>(texts[i].size()));
    out.insert(out.end(), texts[i].begin(), texts[i].end());
  }
  return out;
}

Norv_streamReader_c::Norv_streamReader_c(TESSRAnet_tcpClient_c* link, bool begun) : link_(link) {
  if (begun) deadlineMs_ = nowMs() + MESSAGE_DEADLINE_MS;
}

// The deadline starts with the message's first byte (or its end of stream,
// which the read then reports).
void Norv_streamReader_c::startDeadline() {
  if (link_->bytesAvailable() == 0) TESSRAnet_socketbase_c::waitReadable(link_->getSockFd(), -1);
  deadlineMs_ = nowMs() + MESSAGE_DEADLINE_MS;
}

bool Norv_streamReader_c::read(std::string& bytes, int n) {
  // The string keeps this size when the read fails, so only the result tells whether its bytes are
  // real.
  bytes.assign(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n <= 0) return true;
  if (link_ == nullptr || timedOut_) return false;
  if (deadlineMs_ < 0) startDeadline();
  // Each read gets only what earlier reads of the message left over.
  const long long left = deadlineMs_ - nowMs();
  const int r = left > 0 ? link_->read(&bytes[0], n, TESSRAnet_tcpClient_c::BLOCKING, static_cast<int>(left))
                         : TESSRAnet_tcpClient_c::TIMED_OUT;
  timedOut_ = r == TESSRAnet_tcpClient_c::TIMED_OUT;
  return r == TESSRAnet_tcpClient_c::OK;
}

// Call again with the same string until it returns WHOLE or BROKEN. With n 10, 4 bytes held and 20
// waiting, it asks for 6 and leaves the rest.
Norv_streamReader_c::Gathered Norv_streamReader_c::gather(std::string& bytes, int n) {
  if (link_ == nullptr || timedOut_) return BROKEN;
  while (static_cast<int>(bytes.size()) < n) {
    // With nothing waiting, a read of one byte still tells an ended stream
    // from a quiet one.
    const int want = std::max(1, std::min(link_->bytesAvailable(), n - static_cast<int>(bytes.size())));
    std::string part(static_cast<size_t>(want), '\0');
    const int r = link_->read(&part[0], want, TESSRAnet_tcpClient_c::NON_BLOCKING);
    if (r == TESSRAnet_tcpClient_c::NON_BLOCKING_HAS_NO_DATA) break;
    if (r != TESSRAnet_tcpClient_c::OK) return BROKEN;
    if (bytes.empty()) deadlineMs_ = nowMs() + MESSAGE_DEADLINE_MS;
    bytes += part;
  }
  if (static_cast<int>(bytes.size()) >= n) {
    // Lets the next message start a deadline of its own.
    deadlineMs_ = -1;
    return WHOLE;
  }
  // With no byte of a message held there is no time limit, so a link may stay quiet between
  // messages.
  if (!bytes.empty() && nowMs() >= deadlineMs_) {
    timedOut_ = true;
    return BROKEN;
  }
  return COMING;
}

int Norv_streamReader_c::msLeft() const {
  // poll() takes -1 as no time limit.
  if (deadlineMs_ < 0) return -1;
  return static_cast<int>(std::max(0LL, deadlineMs_ - nowMs()));
}
