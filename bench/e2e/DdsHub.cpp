/*
 * Forwards odometry samples from one DDS reader to a writer per branch, with the main thread doing
 * all the taking and writing. A second thread only watches standard input and wakes the main one
 * through a guard condition, so a single waitset covers both data and shutdown. The readiness line
 * depends on the DDS matches made beforehand.
 */
#include "bench/e2e/DdsHub.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/DdsTransport.h"

namespace bench {

using namespace std::chrono_literals;

int runDdsHub(int argc, char** argv) {
  long domain = -1;
  DdsRoad road = DdsRoad::Udp;
  long branches = -1;
  // Options come as key and value pairs; unknown keys and a last key without a value are ignored.
  // The -1 defaults make a missing --domain or --branches end in the usage message.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (key == "--domain") domain = value;
    if (key == "--shm") road = value != 0 ? DdsRoad::SharedMemory : DdsRoad::Udp;
    if (key == "--branches") branches = value;
  }
  if (domain < 0 || branches <= 0) {
    std::fprintf(stderr, "usage: dds-hub --domain D --branches N [--shm 1]\n");
    return 2;
  }
  DdsParticipant participant(static_cast<dds_domainid_t>(domain), road);
  const dds_entity_t input = participant.reader(kDdsInputTopic);
  std::vector<dds_entity_t> outputs;
  for (long i = 0; i < branches; ++i)
    outputs.push_back(participant.writer(ddsBranchTopic(static_cast<std::uint32_t>(i))));

  const dds_entity_t waitset = dds_create_waitset(participant.handle());
  const dds_entity_t data = dds_create_readcondition(input, DDS_ANY_STATE);
  const dds_entity_t leave = dds_create_guardcondition(participant.handle());
  // Each condition is attached with its own handle as the argument, which is what lets the loop
  // compare triggered[i] with leave.
  dds_waitset_attach(waitset, data, data);
  dds_waitset_attach(waitset, leave, leave);

  // The end of standard input is the signal to leave; this thread turns it into the guard condition
  // the forwarding loop waits on. Joined below, after the loop has seen it.
  std::thread watcher([leave] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    dds_set_guardcondition(leave, true);
  });

  // The waits run one after another, each with its own 30 s limit, and the first failure skips the
  // rest. Without a full match nothing is printed to standard output, but the loop still runs
  // until the input ends and the exit status is 1.
  bool matched = awaitDdsWriters(input, 1, 30s);
  for (const dds_entity_t w : outputs) matched = matched && awaitDdsReaders(w, 1, 30s);
  if (matched) {
    std::printf("ready\n");
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "dds-hub: the source or a sink never matched\n");
  }

  BenchDds_Odometry sample{};
  void* samples[1] = {&sample};
  dds_sample_info_t info{};
  for (bool running = true; running;) {
    dds_attach_t triggered[2];
    const dds_return_t n = dds_waitset_wait(waitset, triggered, 2, DDS_INFINITY);
    for (dds_return_t i = 0; i < n; ++i) {
      if (triggered[i] == leave) running = false;
    }
    // Taking until the reader is empty clears the read condition; otherwise the next wait would
    // return at once. It also runs after leave has triggered, so samples already received are
    // still forwarded.
    while (dds_take(input, samples, &info, 1, 1) > 0) {
      // A sample without valid data only reports a change of instance state, such as a writer
      // going away, and has no payload to forward.
      if (!info.valid_data) continue;
      for (const dds_entity_t w : outputs) dds_write(w, &sample);
    }
  }
  watcher.join();
  return matched ? 0 : 1;
}

}  // namespace bench
