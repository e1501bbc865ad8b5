#include "tools/mwctl/PortWatch.h"

#include <algorithm>

#include "tools/client/Address.h"
#include "tools/recording/OdometryCdr.h"

namespace vantrel::tools {

std::unique_ptr<vantrel::tools::DynamicSampleCodec> sampleCodec(Context& ctx, RTC::PortTap_ptr tap,
                                                                const Port& port,
                                                                const std::string& repositoryId) {
  CORBA::TypeCode_var type;
  try {
    CORBA::Any_var prototype = tap->sample_prototype(port.name.c_str());
    type = prototype->type();
  } catch (const CORBA::BAD_OPERATION&) {
    // A component of an older middleware: only the types mwctl was built with can be read there.
    if (repositoryId == RTC::_tc_TimedVelocity->id())
      type = CORBA::TypeCode::_duplicate(RTC::_tc_TimedVelocity);
  }
  if (CORBA::is_nil(type) || type->kind() == CORBA::tk_null) {
    throw ToolError(port.display + " carries " + repositoryId +
                    ", and its component does not describe that type (update its middleware)");
  }
  try {
    return std::make_unique<vantrel::tools::DynamicSampleCodec>(ctx.orb().orb(), type.in());
  } catch (const std::invalid_argument& e) {
    throw ToolError(port.display + " carries " + repositoryId + ", which mwctl cannot decode: " + e.what());
  }
}

PortWatch::PortWatch(Context& ctx, const std::string& portAddress) : timeoutMs_(ctx.timeoutMs()) {
  const PortAddress address = splitPortAddress(portAddress);
  const Component component = ctx.resolver().component(address.component);
  port_ = ctx.resolver().port(component, address.port);
  try {
    tap_ = component.ref->get_port_tap();
    const CORBA::String_var type = tap_->data_type(port_.name.c_str());
    if (type.in()[0] == '\0') throw ToolError(port_.display + " carries no typed data that mwctl can read");
    if (std::string(type.in()) != vantrel::tools::kTimedOdometryRepositoryId) {
      codec_ = sampleCodec(ctx, tap_.in(), port_, type.in());
    }
    reader_ = std::make_unique<vantrel::tools::TapReader>(tap_.in(), port_.name);
  } catch (const RTC::NoSuchPort&) {
    throw ToolError(port_.display + " carries no data that can be watched (not a data port, or withdrawn)");
  } catch (const RTC::TapRefused& e) {
    throw ToolError("cannot watch " + port_.display + ": " + e.reason.in());
  } catch (const CORBA::BAD_OPERATION&) {
    throw ToolError(component.display + " cannot be watched: its middleware has no port taps (update it)");
  } catch (const CORBA::Exception& e) {
    throw ToolError(describeFailure(e, component.site, timeoutMs_));
  }
}

PortWatch::~PortWatch() {
  // Detaches before the reference goes; the reader never throws.
  reader_.reset();
}

std::vector<vantrel::tools::TappedSample> PortWatch::poll(std::uint32_t maxSamples, std::uint32_t waitMs) {
  // Half the call timeout at most, so a quiet port never turns a poll into a TIMEOUT.
  const auto wait = std::min<std::uint32_t>(waitMs, static_cast<std::uint32_t>(std::max(1, timeoutMs_ / 2)));
  try {
    return reader_->poll(maxSamples, wait);
  } catch (const RTC::NoSuchTap&) {
    throw ToolError(
        "the tap on " + port_.display +
        " ended: the port was withdrawn (the component was deactivated?) or mwctl did not poll it "
        "within its lease");
  } catch (const CORBA::Exception& e) {
    throw ToolError(describeFailure(e, port_.site, timeoutMs_));
  }
}

}  // namespace vantrel::tools
