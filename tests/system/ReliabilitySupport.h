#pragma once

// What the reliability suite (faults, churn, bad input, soak, safe defaults) shares: a hub process
// to test against, peers in the test process that can be told to misbehave, and the readings of a
// process's resources from /proc.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataPort.hh"
#include "Port.hh"
#include "RTObject.hh"
#include "idl/MyDataType.h"
#include "support/Process.h"

namespace vantrel_test {

// Sanitized builds run several times slower: loops that only need "many" take the smaller count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif

constexpr int scaled(int plain, int sanitized) { return kSanitized ? sanitized : plain; }

// An integer from the environment, `fallback` when unset or not a positive number.
int envInt(const char* name, int fallback);

// ---- /proc readings of a process we started --------------------------------------------------

int openFdCount(pid_t pid);
int threadCount(pid_t pid);  // from /proc/PID/task; -1 when unreadable
// Resident set size in KiB; -1 when unreadable.
long residentKiB(pid_t pid);
// "ADDRESS:PORT" of every TCP socket of the process in LISTEN state (IPv4 as dotted quad, IPv6 in
// brackets).
std::vector<std::string> listeningAddresses(pid_t pid);
// TCP sockets of the process whose peer has closed and that the process has not (CLOSE-WAIT).
int halfClosedConnections(pid_t pid);

// ---- samples ---------------------------------------------------------------------------------

// A sample whose sequence number is x (as odom-source numbers them).
RTC::TimedOdometry odometry(std::int64_t sequence);
CORBA::Any anyOf(const RTC::TimedOdometry& sample);

// The samples a component's in-port stored so far, by its own counters; -1 when the call fails.
long long samplesReceivedBy(RTC::RTObject_ptr component);
// Puts samples into `source` until `sink` has received `atLeast`, one per try (each awaited up to
// 200 ms), `tries` at most. `sequence` numbers them and keeps counting across calls.
bool feedUntilReceived(RTC::InPortAny_ptr source, RTC::RTObject_ptr sink, long long atLeast, int tries,
                       std::int64_t& sequence);

// ---- connectors made from the test process ---------------------------------------------------

// Builds a connector profile; an entry whose value is nullptr is left out.
struct ConnectorRequest {
  const char* dataflow = "Push";
  const char* subscription = nullptr;
  const char* pushRate = nullptr;
  const char* interfaceType = "CORBA_Any";
  const char* pushCall = nullptr;  // dataport.push_call
};

// connect() on ports[0] with the ports in that order. `profile` holds what came back.
RTC::ReturnCode_t connectPorts(const std::vector<RTC::Port_ptr>& ports, const ConnectorRequest& request,
                               RTC::ConnectorProfile& profile);
// The port pushes to a bare RTC::InPortAny object of the test process (a connector with one port
// whose properties already name the peer), the way a tool without port objects connects.
RTC::ReturnCode_t pushTo(RTC::Port_ptr out, CORBA::Object_ptr inPortAny, const ConnectorRequest& request,
                         RTC::ConnectorProfile& profile);
// The in-port pulls once per cycle of its component from a bare RTC::OutPortAny object.
RTC::ReturnCode_t pullFrom(RTC::Port_ptr in, CORBA::Object_ptr outPortAny, RTC::ConnectorProfile& profile);
// A push connector on the in-port alone: its provider's reference, to put() into directly. Nil on
// refusal.
RTC::InPortAny_ptr openInPort(RTC::Port_ptr in, RTC::ConnectorProfile& profile);
std::string reasonOf(const RTC::ConnectorProfile& profile);

// ---- the hub as a process ----------------------------------------------------------------------

// A vantrel process on a free loopback port, its component resolved. stop() asks it to exit and
// expects status 0: a sanitizer that found something in the hub makes that fail.
class HubProcess {
 public:
  explicit HubProcess(std::vector<std::string> sets = {});
  ~HubProcess();

  bool ready() const { return !CORBA::is_nil(component_); }
  RTC::RTObject_ptr component() const { return component_.in(); }  // lent
  Process& process() { return *process_; }
  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_) + "/Vantrel0"; }
  // New reference, nil when the hub has no such port now.
  RTC::Port_ptr portNamed(const std::string& name) const;
  void setBranchNum(int n);
  // exit(), then waits for the process; gtest failures when it does not end with status 0.
  void stop();
  // The same through SIGTERM, the way a service manager stops it: the shutdown then starts in the
  // hub's main thread while its ORB threads are wherever the last peers left them.
  void terminate();

 private:
  void expectEnded(const char* after);

  int port_;
  std::unique_ptr<Process> process_;
  RTC::RTObject_var component_;
};

// ---- peers in the test process -----------------------------------------------------------------

// What a RecordingSink does with each put.
enum class SinkMode { Record, Sleep, ThrowCorba, ThrowOther };

// A bare RTC::InPortAny in the test process: records the sequence number of every sample put into
// it, or misbehaves as told. Owned by the test; the servant the ORB dispatches to only shares its
// state, so the ORB may free it whenever its last call ends.
class RecordingSink {
 public:
  RecordingSink();
  ~RecordingSink();
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  CORBA::Object_ptr reference() const { return ref_.in(); }  // lent
  // Sleep: each put waits until the mode changes (or 30 s), then returns without recording.
  void setMode(SinkMode mode);
  // Waits until a sample with this sequence number was recorded.
  bool waitFor(std::int64_t sequence, std::chrono::milliseconds timeout) const;
  // Waits until at least n samples were recorded in total.
  bool waitForCount(std::size_t n, std::chrono::milliseconds timeout) const;
  std::vector<std::int64_t> received() const;
  std::size_t calls() const;  // every put, whatever the mode

  struct State;

 private:
  std::shared_ptr<State> state_;
  CORBA::Object_var ref_;
  PortableServer::ObjectId_var id_;
};

// A bare RTC::OutPortAny that the hub's in-port pulls from once per execution cycle: every get()
// is a tick of the hub's execution context seen from outside. Answers with an empty any, which the
// hub ignores.
class CycleProbe {
 public:
  CycleProbe();
  ~CycleProbe();
  CycleProbe(const CycleProbe&) = delete;
  CycleProbe& operator=(const CycleProbe&) = delete;

  CORBA::Object_ptr reference() const { return ref_.in(); }  // lent
  // Starts a new measurement window.
  void mark();
  // Since mark(): the ticks, and the longest time without one (up to now).
  std::uint64_t ticks() const;
  std::chrono::milliseconds longestPause() const;
  bool waitForTicks(std::uint64_t n, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  CORBA::Object_var ref_;
  PortableServer::ObjectId_var id_;
};

// Whether `sequence` is exactly first, first+1, ..., last.
::testing::AssertionResult isContiguous(const std::vector<std::int64_t>& sequence, std::int64_t first,
                                        std::int64_t last);

}  // namespace vantrel_test
