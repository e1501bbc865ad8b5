#include "middleware/manager/SameHostRoads.h"

#include <string>

#include "middleware/base/Log.h"
#include "middleware/manager/OrbOptions.h"

namespace RTC {

Outcome SameHostRoads::open(Properties& config) {
  localSocket_ = false;
  const LocalSocketChoice choice = localSocketChoice(config);
  if (choice != LocalSocketChoice::Off) {
    if (Outcome opened = socketDir_.open(config.getProperty("orb.local_socket_dir")); !opened.ok) {
      if (choice == LocalSocketChoice::On) return opened;
      logLine("warning: peers on this host reach this process over TCP only: " + opened.reason +
              " (or --set orb.local_socket=false)");
    } else {
      socketDir_.removeStaleSockets();
      // omniORB binds by path: the one checked, without links, so that no link can lead it elsewhere.
      config.setProperty("orb.local_socket_dir", socketDir_.path());
      localSocket_ = true;
      endpoint_ = config.getProperty("orb.endpoint");
    }
  }
  config.setProperty("orb.local_socket", localSocket_ ? "true" : "false");
  return Outcome::success();
}

Outcome SameHostRoads::confirm() const {
  if (!localSocket_) return Outcome::success();
  OrbEndpoint endpoint;
  parseOrbEndpoint(endpoint_, endpoint);
  return socketDir_.confirmBound(localSocketName(endpoint.host, endpoint.port));
  return Outcome::success();
}

}  // namespace RTC
