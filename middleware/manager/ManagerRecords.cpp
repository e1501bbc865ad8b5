/*
 * Reads configuration flags and names this process by host and pid.
 */
#include "middleware/manager/ManagerRecords.h"

#include "middleware/base/StringUtil.h"

#include <unistd.h>

namespace RTC {

bool manager_detail::toBool(const std::string& text) { return isTrueText(text); }

std::string manager_detail::processName() {
  char host[256] = {0};
  // The last byte stays zero, so a cut-off name still ends.
  gethostname(host, sizeof host - 1);
  return std::string(host) + ":" + std::to_string(::getpid());
}

}  // namespace RTC
