#ifndef NORV_RECORDREADER_H
#define NORV_RECORDREADER_H

#include <cstdint>
#include <string>
#include <vector>

// Reads packed records that came from another process (key lists, session
// lists, event records, user lists): big-endian int32 counts and lengths,
// big-endian IEEE-754 doubles and raw bytes, as the toolkit's data packer
// writes them.
//
// Every read checks what it takes against the bytes that remain and against
// the caller's limit. The first failed read puts the reader in a failed
// state: every later read fails too and yields 0 or an empty text, so a
// caller may read a whole record and check ok() once at the end.
class Norv_recordReader_c {
 public:
  // Does not copy and does not own `data`; it must outlive the reader.
  Norv_recordReader_c(const char* data, int size);

  bool readInt(int& value);
  bool readDouble(double& value);

  // A count in 0..maxCount whose items need at least minItemBytes each,
  // so a count larger than the rest of the record can hold is refused
  // before anything is sized from it.
  bool readCount(int& count, int maxCount, int minItemBytes);

  // An int32 length in 0..maxLength, then that many bytes.
  bool readText(std::string& text, int maxLength);

  // Exactly `length` raw bytes.
  bool readBytes(std::string& bytes, int length);

  bool ok() const { return !failed_; }
  int remaining() const { return failed_ ? 0 : size_ - offset_; }

 private:
  bool take(int length, const char*& at);
  bool fail();

  const char* data_;
  int size_;
  int offset_ = 0;
  bool failed_ = false;
};

class TESSRAnet_tcpClient_c;

// Reads one message of a window stream (the test a window hands its logger,
// the parameters a query window hands its graph program, a logger's notice
// to its window) part by part, so that a sender that stops half-way cannot
// hold the reader for good: the message may take as long as it likes to
// begin, but once its first byte has arrived, all of it must arrive within
// MESSAGE_DEADLINE_MS.
class Norv_streamReader_c {
 public:
  static constexpr int MESSAGE_DEADLINE_MS = 2000;

  // Does not own `link`. With `begun`, the message's first bytes were read
  // elsewhere and the deadline runs from now.
  explicit Norv_streamReader_c(TESSRAnet_tcpClient_c* link, bool begun = false);

  // Exactly n bytes (none for n 0). False when the sender closed the stream
  // or it failed, or when the deadline passed (timedOut()); bytes that did
  // arrive stay with the link.
  bool read(std::string& bytes, int n);
  bool timedOut() const { return timedOut_; }

  // What gather says of an n-byte message.
  enum Gathered { WHOLE, COMING, BROKEN };
  // Never waits: appends to `bytes` (what came of the message so far, empty
  // before its first byte) what has arrived of it, at most up to n bytes.
  // WHOLE once bytes holds all n (the next message then has a deadline of
  // its own); COMING while some is still to come within the deadline, which
  // runs from the message's first byte; BROKEN when the sender closed the
  // stream or it failed, or when the deadline passed first (timedOut()).
  // Made for a caller woken by a descriptor watch: it takes the bytes off
  // the socket, so the watch does not fire again until more arrive.
  Gathered gather(std::string& bytes, int n);
  // Milliseconds left for the message begun, 0 once its deadline passed;
  // -1 when none is begun.
  int msLeft() const;

 private:
  void startDeadline();

  TESSRAnet_tcpClient_c* link_;
  long long deadlineMs_ = -1;
  bool timedOut_ = false;
};

// A list record (session lists, user lists, key lists): an int32 count,
// then count entries of textsPerEntry texts, each an int32 length and its
// bytes. The count may be at most maxEntries and each text at most
// maxLength bytes. Returns false and leaves `texts` empty for a malformed
// record; otherwise `texts` holds count * textsPerEntry texts in order.
bool norvReadTextList(const char* data, int size, int textsPerEntry, int maxEntries, int maxLength,
                      std::vector<std::string>& texts);

// The big-endian int32 at `data`, as the packer writes it; the caller has
// made sure that four bytes are there.
int norvIntAt(const char* data);

// Appends value as a big-endian int32, as the packer writes it.
void norvAppendInt(std::vector<char>& out, int value);

// Packs texts.size() / textsPerEntry entries in the form norvReadTextList
// reads (the texts without NUL).
std::vector<char> norvPackTextList(const std::vector<std::string>& texts, int textsPerEntry);

#endif
