#include "middleware/manager/SameHostRoads.h"

#include <cstdlib>
#include <string>

#include "middleware/base/Log.h"
#include "middleware/connector/ConnectorProperties.h"
#include "middleware/manager/OrbOptions.h"
#include "middleware/port/ShmInPortProvider.h"

namespace RTC {

Outcome SameHostRoads::open(Properties& config) {
  localSocket_ = false;
  sharedMemory_ = false;
  const LocalSocketChoice choice = localSocketChoice(config);
  const bool sharedMemoryWanted = config.getProperty(ShmProperty::kOption, "auto") == "auto";
  // Both roads live in the one private directory: it is checked once, for whichever wants it.
  if (choice != LocalSocketChoice::Off || sharedMemoryWanted) {
    if (Outcome opened = socketDir_.open(config.getProperty("orb.local_socket_dir")); !opened.ok) {
      if (choice == LocalSocketChoice::On) return opened;
      std::string silence;
      if (choice != LocalSocketChoice::Off) silence += " --set orb.local_socket=false";
      if (sharedMemoryWanted) silence += " --set port.shared_memory=off";
      logLine("warning: peers on this host reach this process over TCP only: " + opened.reason + " (or" +
              silence + ")");
    } else {
      // omniORB binds by path: the one checked, without links, so that no link can lead it elsewhere.
      config.setProperty("orb.local_socket_dir", socketDir_.path());
      localSocket_ = choice != LocalSocketChoice::Off;
      sharedMemory_ = sharedMemoryWanted;
    }
  }
  if (localSocket_) {
    socketDir_.removeStaleSockets();
    endpoint_ = config.getProperty("orb.endpoint");
  }
  config.setProperty("orb.local_socket", localSocket_ ? "true" : "false");
  config.setProperty(ShmProperty::kOption, sharedMemory_ ? "auto" : "off");
  // Segments live beside the socket, under the same checks, made when a connector first needs one;
  // a connector that asks for shared_memory outright may still try the configured directory.
  ShmInPortProvider::setDirectory(config.getProperty("orb.local_socket_dir"));
  ShmInPortProvider::setAutomatic(sharedMemory_);
  // A two-way push over the ring waits for its answer as long as a put waits for its reply, so a
  // frozen peer fails alike, TIMEOUT after orb.call_timeout_ms, on every road.
  const std::string callTimeoutMs = config.getProperty("orb.call_timeout_ms", "3000");
  ShmInPortProvider::setAnswerTimeoutNs(std::strtoll(callTimeoutMs.c_str(), nullptr, 10) * 1'000'000);
  return Outcome::success();
}

Outcome SameHostRoads::confirm() const {
  if (!localSocket_) return Outcome::success();
  OrbEndpoint endpoint;
  parseOrbEndpoint(endpoint_, endpoint);
  return socketDir_.confirmBound(localSocketName(endpoint.host, endpoint.port));
}

}  // namespace RTC
