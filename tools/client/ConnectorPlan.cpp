#include "tools/client/ConnectorPlan.h"

#include "middleware/connector/PublisherFactory.h"

namespace vantrel::tools {
namespace {

bool sameRate(const std::string& a, const std::string& b) {
  if (a == b) return true;
  try {
    return std::stod(a) == std::stod(b);
  } catch (const std::exception&) {
    return false;
  }
}

// A connector that says nothing of its push call makes two-way puts, whichever side it is read on.
std::string pushCallOf(const std::string& pushCall) {
  return pushCall.empty() ? RTC::PublisherFactory::kPushCallTwoway : pushCall;
}

bool knows(const std::vector<ConnectorView>& side, const std::string& id) {
  for (const auto& view : side) {
    if (view.id == id) return true;
  }
  return false;
}

}  // namespace

bool isOneway(const SystemFile::Connection& c) {
  return c.dataflow == "Push" && pushCallOf(c.pushCall) == RTC::PublisherFactory::kPushCallOneway;
}

bool sameKind(const ConnectorView& view, const SystemFile::Connection& connection) {
  if (view.dataflow != connection.dataflow) return false;
  if (connection.dataflow == "Pull") return true;
  if (view.subscription != connection.subscription) return false;
  if (pushCallOf(view.pushCall) != pushCallOf(connection.pushCall)) return false;
  return connection.subscription != "Periodic" || sameRate(view.pushRate, connection.pushRate);
}

std::string kindText(const SystemFile::Connection& c) {
  if (c.dataflow == "Pull") return "Pull";
  std::string text = "Push " + c.subscription;
  if (c.subscription == "Periodic") text += " " + c.pushRate + " Hz";
  if (isOneway(c)) text += ", oneway";
  return text;
}

ConnectorPlan planConnectors(const std::vector<ConnectorView>& outSide,
                             const std::vector<ConnectorView>& inSide,
                             const SystemFile::Connection& connection) {
  ConnectorPlan plan;
  for (const auto& view : outSide) {
    if (sameKind(view, connection) && knows(inSide, view.id)) {
      plan.keep = view.id;
      break;
    }
  }
  for (const auto& view : outSide) {
    if (view.id == plan.keep) continue;
    plan.dropOut.push_back(view.id);
    ++plan.stale;
  }
  for (const auto& view : inSide) {
    if (view.id == plan.keep) continue;
    plan.dropIn.push_back(view.id);
    if (!knows(outSide, view.id)) ++plan.stale;
  }
  return plan;
}

}  // namespace vantrel::tools
