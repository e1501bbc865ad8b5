/*
 * Records the latency of DDS samples into a record shared with the process that started this one.
 * The main thread sets up one reader per sink and then only keeps the participant alive, while the
 * listener callback does the measuring. Each callback finds its slot through the DdsSink passed as
 * the listener's argument.
 */
#include "bench/e2e/DdsSinkHost.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/e2e/BenchOrb.h"
#include "bench/e2e/DdsTransport.h"
#include "bench/e2e/SinkRecord.h"

namespace bench {
namespace {

struct DdsSink {
  SinkRecord* record;
  std::uint32_t index;
};

// Latency is arrival time minus the stamp carried in the sample, both in nanoseconds of the
// monotonic clock: sec 12 and nsec 500 give 12000000500, so a sample taken at 12000250500 counts
// as 250000 ns. The x and y fields are not used as a position here; they are cast to the integers
// record() takes.
void onData(dds_entity_t reader, void* arg) {
  const auto* sink = static_cast<const DdsSink*>(arg);
  BenchDds_Odometry sample{};
  void* samples[1] = {&sample};
  dds_sample_info_t info{};
  while (dds_take(reader, samples, &info, 1, 1) > 0) {
    if (!info.valid_data) continue;
    const std::int64_t now = monotonicNs();
    const std::int64_t stamp = static_cast<std::int64_t>(sample.sec) * 1000000000 + sample.nsec;
    sink->record->record(sink->index, static_cast<std::uint64_t>(sample.x),
                         static_cast<std::uint32_t>(sample.y), now - stamp);
  }
}

}  // namespace

int runDdsSinkHost(int argc, char** argv) {
  int fd = -1;
  long domain = -1;
  DdsRoad road = DdsRoad::Udp;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
    if (key == "--record-fd") fd = static_cast<int>(value);
    if (key == "--domain") domain = static_cast<long>(value);
    if (key == "--shm") road = value != 0 ? DdsRoad::SharedMemory : DdsRoad::Udp;
    if (key == "--first") first = static_cast<std::uint32_t>(value);
    if (key == "--count") count = static_cast<std::uint32_t>(value);
  }
  SinkRecord record = SinkRecord::attach(fd);
  // The record must be attached first, as it supplies the limit. With 7 slots, --first 4 --count 3
  // is accepted and uses slots 4 to 6; --count 4 is refused.
  if (domain < 0 || first + count > record.sinkCount()) {
    std::fprintf(stderr, "dds-sinks: needs --domain and sinks within the record's %u\n", record.sinkCount());
    return 2;
  }
  // The sinks outlive the participant: deleting it waits for running listener callbacks.
  std::vector<DdsSink> sinks(count);
  {
    DdsParticipant participant(static_cast<dds_domainid_t>(domain), road);
    for (std::uint32_t i = 0; i < count; ++i) {
      // The vector has its full size from the start and never grows, so the address handed to the
      // listener stays valid.
      sinks[i] = {&record, first + i};
      dds_listener_t* listener = dds_create_listener(&sinks[i]);
      dds_lset_data_available(listener, onData);
      participant.reader(ddsBranchTopic(first + i), listener);
      dds_delete_listener(listener);  // the reader keeps its own copy
    }
    // Printed once every reader exists, without waiting for any writer to match.
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
  }
  return 0;
}

}  // namespace bench
