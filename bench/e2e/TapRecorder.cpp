/*
 * Copies the samples that port taps deliver into an MCAP file on a background thread. start()
 * attaches one reader per port while still on the caller's thread, then hands them to the worker,
 * which polls them in turn, encodes each decoded sample and writes it to its port's channel.
 * stop() sets an atomic flag and joins; the counters are atomics too, so they can be read while
 * the worker runs.
 */
#include "bench/e2e/TapRecorder.h"

#include <memory>
#include <stdexcept>

#include "tools/recording/McapWriter.h"
#include "tools/recording/OdometryCdr.h"
#include "tools/recording/TapReader.h"

namespace bench {

// The _var member releases its reference on destruction, so it takes a duplicate and leaves the
// caller's own untouched.
TapRecorder::TapRecorder(RTC::RTObject_ptr component, std::vector<std::string> ports, std::string path)
    : component_(RTC::RTObject::_duplicate(component)), ports_(std::move(ports)), path_(std::move(path)) {}

TapRecorder::~TapRecorder() { stop(); }

void TapRecorder::start() {
  RTC::PortTap_var tap = component_->get_port_tap();
  // Attached here, so that a failure is the caller's and the trial starts with every tap in place.
  auto readers = std::make_shared<std::vector<std::unique_ptr<vantrel::tools::TapReader>>>();
  for (const auto& port : ports_)
    readers->push_back(std::make_unique<vantrel::tools::TapReader>(tap.in(), port));
  thread_ = std::thread([this, readers] {
    try {
      vantrel::tools::McapWriter writer(path_);
      const auto schema = writer.addSchema(vantrel::tools::kTimedOdometrySchemaName, "omgidl",
                                           vantrel::tools::kTimedOdometrySchemaIdl);
      std::vector<std::uint16_t> channels;
      // Built in ports_ order like the readers, so channels[i] belongs to reader i.
      for (const auto& port : ports_) channels.push_back(writer.addChannel(schema, port, "cdr", {}));
      while (!stopping_.load()) {
        std::uint64_t dropped = 0;
        for (std::size_t i = 0; i < readers->size(); ++i) {
          for (const auto& s : (*readers)[i]->poll(4096, 10)) {
            if (!s.decoded) continue;
            // Carries two times: the arrival, and the sample's own stamp in nanoseconds (sec 1,
            // nsec 2 gives 1000000002).
            writer.write(channels[i], s.arrivalNs,
                         static_cast<std::uint64_t>(s.sample.tm.sec) * 1000000000ULL + s.sample.tm.nsec,
                         vantrel::tools::encodePayload(s.sample));
            recorded_.fetch_add(1);
          }
          dropped += (*readers)[i]->dropped();
        }
        dropped_.store(dropped);
      }
      writer.close();
    } catch (const std::exception&) {
      // The trial's figures say what the hub paid; a failed file only ends the recording early.
    } catch (const CORBA::Exception&) {
    }
    // Reached after an exception as well, so the readers are gone before the join in stop()
    // returns.
    readers->clear();
  });
}

void TapRecorder::stop() {
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace bench
