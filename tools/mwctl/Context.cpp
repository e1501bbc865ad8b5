/*
 * Creates the ORB and the resolver on demand, at most once per context, and prints a command's
 * result in the chosen form.
 */
#include "tools/mwctl/Context.h"

#include "tools/mwctl/JsonText.h"

namespace vantrel::tools {

ClientOrb& Context::orb() {
  if (!orb_) orb_ = std::make_unique<ClientOrb>(options_.timeoutMs, options_.endpoint, options_.tls);
  return *orb_;
}

Resolver& Context::resolver() {
  // orb() runs first here, so asking for the resolver alone also starts the ORB.
  if (!resolver_) resolver_ = std::make_unique<Resolver>(orb(), options_.naming);
  return *resolver_;
}

void Context::emit(const nlohmann::json& doc, const std::string& text) const {
  if (options_.json) {
    std::cout << jsonText(doc) << "\n";
  } else {
    std::cout << text;
    if (!text.empty() && text.back() != '\n') std::cout << "\n";
  }
  std::cout.flush();
}

}  // namespace vantrel::tools
