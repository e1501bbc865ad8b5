#include "tools/launch/PeerLinks.h"

#include "tools/client/DirectoryClient.h"
#include "tools/client/NilReferences.h"
#include "tools/common/ParallelEach.h"

namespace vantrel::tools {
namespace {

constexpr auto kRound = std::chrono::seconds(1);
// Peers read at once: a partition of many hosts costs one call's bound per round.
constexpr std::size_t kReaders = 16;

}  // namespace

PeerLinks::PeerLinks(const vantrel::tools::SystemFile& system,
                     const std::function<bool(const std::string&)>& owns, vantrel::tools::Resolver& resolver,
                     vantrel::tools::SystemWiring& wiring, Report report)
    : resolver_(resolver), wiring_(wiring), report_(std::move(report)) {
  for (const auto& connection : system.connections) {
    const std::string writer = connection.from.substr(0, connection.from.find('/'));
    const std::string reader = connection.to.substr(0, connection.to.find('/'));
    if (!owns(writer) || owns(reader)) continue;
    std::size_t peer = 0;
    while (peer < peers_.size() && peers_[peer].process->name != reader) ++peer;
    if (peer == peers_.size()) peers_.push_back({system.findProcess(reader), ""});
    links_.push_back({&connection, peer, writer, "", ""});
  }
}

void PeerLinks::forget(const std::string& writer) {
  for (auto& link : links_) {
    if (link.writer == writer) link.madeWith.clear();
  }
}

std::size_t PeerLinks::made() const {
  std::size_t count = 0;
  for (const auto& link : links_) count += !link.madeWith.empty() && link.madeWith == peers_[link.peer].seen;
  return count;
}

void PeerLinks::poll(bool now) {
  if (links_.empty() || (!now && Clock::now() < nextRound_)) return;
  vantrel::tools::prepareNilReferences();
  vantrel::tools::forEachInParallel(peers_.size(), kReaders, [this](std::size_t i) {
    try {
      const auto listing = vantrel::tools::readDirectory(resolver_, peers_[i].process->endpoint);
      // A build whose directory does not name its process is watched as merely answering.
      peers_[i].seen = listing && !listing->process.empty() ? listing->process : "(answers)";
    } catch (const vantrel::tools::ToolError&) {
      peers_[i].seen.clear();
    } catch (const CORBA::Exception&) {
      peers_[i].seen.clear();
    }
  });
  // From the end of the reads: a round that waited out a bound is not followed by another at once.
  nextRound_ = Clock::now() + kRound;
  for (auto& link : links_) {
    const std::string& seen = peers_[link.peer].seen;
    if (seen.empty() || seen == link.madeWith) continue;
    try {
      bool changed = false;
      if (!wiring_.connectOne(*link.connection, changed)) continue;  // its port is not there yet
      link.madeWith = seen;
      link.lastError.clear();
    } catch (const vantrel::tools::ToolError& e) {
      // The error names the connection and its line.
      if (e.what() != link.lastError)
        report_(std::string(e.what()) + "; trying again while the peer answers");
      link.lastError = e.what();
    }
  }
}

}  // namespace vantrel::tools
