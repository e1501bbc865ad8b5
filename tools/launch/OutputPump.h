#pragma once

#include <string>
#include <thread>
#include <vector>

#include "middleware/base/Mutex.h"

namespace vantrel::tools {

// Copies the output of the launched programs to the launcher's own standard output and error,
// each line prefixed with the program's name ("[hub] Num=4"), whole lines at a time so programs
// never interleave within a line.
//
// Owner: the launcher's main thread, which adds pipes and stops it; the pump's thread is the only
// reader of the pipes and closes each at its end.
class OutputPump {
 public:
  OutputPump();
  ~OutputPump();
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;

  // Takes ownership of `fd`; its lines go to `destination` (1 or 2) after "[prefix] ".
  void add(int fd, const std::string& prefix, int destination);
  // Copies what is still readable, then ends the thread. Idempotent.
  void stop();

 private:
  struct Source {
    int fd;
    std::string prefix;
    int destination;
    std::string partial;
  };
  void run();
  void wake();
  static void emit(const Source& source, const std::string& line);

  int wakePipe_[2] = {-1, -1};
  RTC::Mutex mutex_;
  std::vector<Source> added_ VANTREL_GUARDED_BY(mutex_);
  bool stopping_ VANTREL_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace vantrel::tools
