#pragma once

// Who may open a WebSocket to `mwctl foxglove`. A browser lets any page it shows open a WebSocket
// to any address, loopback included, and sends the page's Origin; and a page may rebind its own
// name to 127.0.0.1. So the server answers only requests whose Host names the address it listens
// on, and only pages from this machine (or origins the user allowed) and clients that send no
// Origin at all (programs, not pages).

#include <string>
#include <vector>

namespace vantrel::tools {

// Host: NAME[:PORT] or [V6][:PORT]: the port, when given, must be `port`; the name must be `host`,
// "localhost" when `host` is loopback, or any address literal when `host` is a wildcard.
bool hostServed(const std::string& value, const std::string& host, int port);

// No Origin; an http(s) origin on a loopback name; one of `allowed` (exact text, or "*").
bool originAllowed(const std::string& origin, const std::vector<std::string>& allowed);

}  // namespace vantrel::tools
