#include "middleware/OrbOptions.h"

namespace RTC {

std::vector<std::string> orbArguments(const std::string& program, const Properties& config) {
  std::vector<std::string> args = {program};
  auto option = [&args](const char* name, const std::string& value) {
    args.push_back(name);
    args.push_back(value);
  };
  option("-ORBendPoint", config.getProperty("orb.endpoint"));
  option("-ORBclientCallTimeOutPeriod", config.getProperty("orb.call_timeout_ms", "3000"));
  option("-ORBclientConnectTimeOutPeriod", config.getProperty("orb.connect_timeout_ms", "1000"));
  // The same limit on both sides: an oversized request then fails at the sender with MARSHAL.
  option("-ORBgiopMaxMsgSize", config.getProperty("orb.max_message_size", "4194304"));
  option("-ORBtraceLevel", config.getProperty("orb.trace_level", "0"));
  const std::string naming = config.getProperty("naming.service");
  if (!naming.empty()) option("-ORBInitRef", "NameService=" + naming);
  return args;
}

}  // namespace RTC
