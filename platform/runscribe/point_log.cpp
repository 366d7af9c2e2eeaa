/*
 * Opens a log for appending and writes it line by line. Both public open calls go through openWith
 * and differ in the name check and in whether a symbolic link is followed. The name is kept only
 * once the stream exists, and lines written while no log is open are dropped.
 */
#include "point_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Norv_text.h"

bool PointLog::openNamedByWindow(const std::string& name, std::string& why) {
  if (!norvIsPlainFileName(name.c_str())) {
    why = "the log file \"" + name + "\" is not a plain file name in the working directory";
    return false;
  }
  return openWith(name, O_NOFOLLOW, why);
}

bool PointLog::openGiven(const std::string& path, std::string& why) { return openWith(path, 0, why); }

bool PointLog::openWith(const std::string& name, int extraFlags, std::string& why) {
  // From here on a failure leaves no log open, not even the earlier one.
  close();
  // Non-blocking, so that a FIFO without a reader is refused instead of
  // stopping the logger.
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | extraFlags, 0644);
  if (fd < 0) {
    why = "cannot open the log file \"" + name + "\": " +
          (errno == ELOOP ? std::string("it is a symbolic link") : std::strerror(errno));
    return false;
  }
  struct stat st;
  // Checks the opened descriptor, not the path, which could meanwhile name another file.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "the log file \"" + name + "\" is not a regular file";
    return false;
  }
  // On success the stream owns fd, and fclose releases both.
  file_ = fdopen(fd, "a");
  if (file_ == nullptr) {
    ::close(fd);
    why = "cannot open the log file \"" + name + "\": " + std::strerror(errno);
    return false;
  }
  name_ = name;
  return true;
}

void PointLog::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  name_.clear();
}

void PointLog::writeLine(const std::string& line) {
  if (!file_) return;
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}
