/*
 * Starts a child with piped input and output and its errors appended to a log, turning a failed
 * start into an exception.
 */
#include "bench/e2e/RoleProcess.h"

#include <stdexcept>

namespace bench {

std::unique_ptr<ChildProcess> startRole(const std::string& program, const std::vector<std::string>& args,
                                        const std::string& logPath) {
  vantrel::tools::ChildOptions options;
  options.input = vantrel::tools::ChildStream::pipe();
  options.output = vantrel::tools::ChildStream::pipe();
  options.errors = vantrel::tools::ChildStream::appendTo(logPath);
  options.leaveGrace = std::chrono::milliseconds(2000);
  auto child = std::make_unique<ChildProcess>(program, args, options);
  std::string error;
  // The exception carries the text start() left in error, and the child object is destroyed on the
  // way out.
  if (!child->start(error)) throw std::runtime_error(error);
  return child;
}

}  // namespace bench
