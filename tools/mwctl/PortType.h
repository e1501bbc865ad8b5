#pragma once

#include <memory>
#include <string>

#include "tools/client/Resolver.h"
#include "tools/mwctl/Context.h"
#include "tools/recording/DynamicSample.h"

namespace vantrel::tools {

// What a port carries, as its component's tap describes it: what pub and play need to write
// samples of any type into an in-port.
struct PortType {
  Port port;
  std::string repositoryId;
  // Null for RTC::TimedOdometry, which mwctl writes as the compiled type.
  std::unique_ptr<vantrel::tools::DynamicSampleCodec> codec;
};

// Resolves COMP.PORT and asks its component's tap for the type. ToolError with one line naming the
// port when the port carries nothing typed or its type cannot be read.
PortType portType(Context& ctx, const std::string& portAddress);

}  // namespace vantrel::tools
