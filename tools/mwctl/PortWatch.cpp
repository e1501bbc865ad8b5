/*
 * Attaches a reader to the tap of one odometry port and hands out what it collects. The
 * constructor resolves the address, checks the data type and only then creates the reader; poll()
 * fetches batches through it until the destructor detaches it. CORBA exceptions from the tap calls
 * are turned into ToolErrors on the way out.
 */
#include "tools/mwctl/PortWatch.h"

#include <algorithm>

#include "tools/client/Address.h"
#include "tools/recording/OdometryCdr.h"

namespace vantrel::tools {

PortWatch::PortWatch(Context& ctx, const std::string& portAddress) : timeoutMs_(ctx.timeoutMs()) {
  const PortAddress address = splitPortAddress(portAddress);
  const Component component = ctx.resolver().component(address.component);
  port_ = ctx.resolver().port(component, address.port);
  try {
    tap_ = component.ref->get_port_tap();
    const CORBA::String_var type = tap_->data_type(port_.name.c_str());
    // Compared as std::string so that the contents count, not the pointers. An empty id stands for
    // a port without typed data.
    if (std::string(type.in()) != kTimedOdometryRepositoryId) {
      throw ToolError(port_.display + " carries " +
                      (type.in()[0] == '\0' ? std::string("no typed data") : type.in()) +
                      "; mwctl reads RTC::TimedOdometry ports only");
    }
    reader_ = std::make_unique<TapReader>(tap_.in(), port_.name);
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

// With a call timeout of 100 ms a wait of 200 is cut to 50, and a timeout of 1, which halves to 0,
// still allows 1. A wait of 0 stays 0.
std::vector<TappedSample> PortWatch::poll(std::uint32_t maxSamples, std::uint32_t waitMs) {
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
