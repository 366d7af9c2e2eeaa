#ifndef RUNSCRIBE_POINT_LOG_H
#define RUNSCRIBE_POINT_LOG_H

#include <cstdio>
#include <string>

// A file the logger appends its points to, one "x y" line each, flushed at
// once so that a reader sees every result as it comes. It is never
// truncated: the points of later tests follow those of earlier ones.
class PointLog {
 public:
  PointLog() = default;
  ~PointLog() { close(); }
  PointLog(const PointLog&) = delete;
  PointLog& operator=(const PointLog&) = delete;

  // The log file named in the test window. That name may come from another
  // host of the session, so it must be a plain file name in the working
  // directory, is opened without following a symbolic link and must be a
  // regular file. False, with the reason in `why`, when it is refused.
  bool openNamedByWindow(const std::string& name, std::string& why);
  // A file named on the logger's own command line: any path.
  bool openGiven(const std::string& path, std::string& why);
  void close();

  bool isOpen() const { return file_ != nullptr; }
  const std::string& name() const { return name_; }
  void writeLine(const std::string& line);

 private:
  bool openWith(const std::string& name, int extraFlags, std::string& why);
  FILE* file_ = nullptr;
  std::string name_;
};

#endif
