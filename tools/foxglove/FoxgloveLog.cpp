#include "tools/foxglove/FoxgloveLog.h"

#include <iostream>
#include <mutex>

namespace vantrel::tools {

void foxgloveLog(const std::string& line) {
  static std::mutex mutex;  // guards standard error's lines only; held for no call of ours
  std::lock_guard<std::mutex> lock(mutex);
  std::cerr << "mwctl foxglove: " << line << std::endl;
}

}  // namespace vantrel::tools
