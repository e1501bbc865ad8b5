/*
 * Runs a process that serves a range of sinks and writes the latency of each sample into memory
 * shared with the process that started it. runSinkHost attaches to the record by descriptor,
 * activates one servant per index, prints the references for the parent to read, and then blocks
 * on standard input. Meanwhile ORB threads call put on the servants, which write straight to the
 * record.
 */
#include "bench/e2e/SinkHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "DataPort.hh"
#include "bench/e2e/BenchOrb.h"
#include "bench/e2e/SinkRecord.h"
#include "idl/MyDataType.h"

namespace bench {
namespace {

// Records in the upcall itself, in the ORB thread that received the sample: no queue, no thread
// hop, so what is measured is the road to the sink and not the sink.
class SinkServant : public POA_RTC::InPortAny {
 public:
  SinkServant(SinkRecord& record, std::uint32_t index) : record_(record), index_(index) {}

  void put(const CORBA::Any& data) override {
    const RTC::TimedOdometry* sample = nullptr;
    // An Any holding another type is dropped uncounted. On success the Any still owns the sample,
    // so it must not be deleted here.
    if (!(data >>= sample)) return;
    const std::int64_t now = monotonicNs();
    const std::int64_t stamp = static_cast<std::int64_t>(sample->tm.sec) * 1000000000 + sample->tm.nsec;
    // x carries the sequence number and y the epoch; record() files the sample as stale if y is
    // not the current epoch. The latency holds only if the sender stamps with the same clock as
    // monotonicNs.
    record_.record(index_, static_cast<std::uint64_t>(sample->x), static_cast<std::uint32_t>(sample->y),
                   now - stamp);
  }

 private:
  SinkRecord& record_;
  const std::uint32_t index_;
};

}  // namespace

int runSinkHost(int argc, char** argv) {
  int fd = -1;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::string socketDir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--socket-dir") socketDir = argv[i + 1];
    const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
    if (key == "--record-fd") fd = static_cast<int>(value);
    if (key == "--first") first = static_cast<std::uint32_t>(value);
    if (key == "--count") count = static_cast<std::uint32_t>(value);
  }
  SinkRecord record = SinkRecord::attach(fd);
  // With first = 4 and count = 2 the record must hold at least 6 sinks, or put would write past
  // its end.
  if (first + count > record.sinkCount()) {
    std::fprintf(stderr, "sinks %u..%u are beyond the record's %u\n", first, first + count,
                 record.sinkCount());
    return 2;
  }
  CORBA::ORB_var orb = initBenchOrb("bench-sinks", 3000, socketDir);
  {
    PortableServer::POA_var poa = activateRootPoa(orb.in());
    std::vector<std::unique_ptr<SinkServant>> servants;
    for (std::uint32_t i = 0; i < count; ++i) {
      servants.push_back(std::make_unique<SinkServant>(record, first + i));
      PortableServer::ObjectId_var id = poa->activate_object(servants.back().get());
      CORBA::Object_var ref = poa->id_to_reference(id.in());
      CORBA::String_var ior = orb->object_to_string(ref.in());
      std::printf("IOR %u %s\n", first + i, ior.in());
    }
    std::printf("ready\n");
    // Output to a pipe is buffered, so without this the parent could wait in vain for the lines
    // above.
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    // Destroying the POA waits for running calls, so no upcall outlives the servants.
    poa->destroy(true, true);
  }
  destroyBenchOrb(orb._retn());
  return 0;
}

}  // namespace bench
