/*
 * Finds the port behind a COMP.PORT address, asks the component's tap for the repository id of its
 * data, and fetches a codec when that id is not odometry. CORBA failures while asking become a
 * ToolError, except the missing operation, which selects odometry.
 */
#include "tools/mwctl/PortType.h"

#include "tools/client/Address.h"
#include "tools/mwctl/PortWatch.h"
#include "tools/recording/OdometryCdr.h"

namespace vantrel::tools {

PortType portType(Context& ctx, const std::string& portAddress) {
  const PortAddress address = splitPortAddress(portAddress);
  const Component component = ctx.resolver().component(address.component);
  PortType result;
  result.port = ctx.resolver().port(component, address.port);
  try {
    RTC::PortTap_var tap = component.ref->get_port_tap();
    const CORBA::String_var type = tap->data_type(result.port.name.c_str());
    result.repositoryId = type.in();
    if (result.repositoryId.empty()) {
      throw ToolError(result.port.display + " carries no typed data that mwctl can write");
    }
    if (result.repositoryId != vantrel::tools::kTimedOdometryRepositoryId) {
      result.codec = sampleCodec(ctx, tap.in(), result.port, result.repositoryId);
    }
  } catch (const RTC::NoSuchPort&) {
    throw ToolError(result.port.display + " is not a data port");
  } catch (const CORBA::BAD_OPERATION&) {
    // Middleware without taps: what it carries cannot be asked, and odometry is what it had.
    result.repositoryId = vantrel::tools::kTimedOdometryRepositoryId;
  } catch (const CORBA::Exception& e) {
    // Has to stay the last handler: NoSuchPort and BAD_OPERATION are CORBA exceptions too and
    // would be caught here first.
    throw ToolError(describeFailure(e, component.site, ctx.timeoutMs()));
  }
  return result;
}

}  // namespace vantrel::tools
