/*
 * Holds one attachment to a remote port tap: the id returned by attach is used for each poll and
 * for the final detach.
 */
#include "tools/recording/TapReader.h"

#include "tools/recording/OdometryCdr.h"

namespace vantrel::tools {

TapReader::TapReader(RTC::PortTap_ptr tap, const std::string& portName, std::uint32_t capacity,
                     std::uint32_t leaseMs)
    : tap_(RTC::PortTap::_duplicate(tap)), portName_(portName) {
  id_ = tap_->attach(portName.c_str(), capacity, leaseMs);
}

TapReader::~TapReader() {
  try {
    tap_->detach(id_);
  } catch (const CORBA::Exception&) {
    // Gone already; the component's lease drops the tap on its own.
  }
}

std::vector<TappedSample> TapReader::poll(std::uint32_t maxSamples, std::uint32_t waitMs) {
  RTC::TapBatch_var batch = tap_->poll(id_, maxSamples, waitMs);
  // The batch carries a running total, so it replaces the old value instead of being added.
  dropped_ = batch->dropped;
  std::vector<TappedSample> samples(batch->samples.length());
  for (CORBA::ULong i = 0; i < batch->samples.length(); ++i) {
    const RTC::TapSample& in = batch->samples[i];
    TappedSample& out = samples[i];
    out.arrivalNs = in.arrival_ns;
    // Copied because the batch releases its buffers when this method returns.
    out.cdr.assign(in.cdr.get_buffer(), in.cdr.get_buffer() + in.cdr.length());
    // A sample that fails to decode is still returned with its octets.
    out.decoded = decodeEncapsulation(out.cdr.data(), out.cdr.size(), out.sample);
  }
  return samples;
}

}  // namespace vantrel::tools
