// The operators share only the module's type codes between threads; the ORB reference-counts
// those on every insertion, copy and decode, which is where a race would show under TSan.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "idl/MyDataType.h"
#include "unit/idl/OdometryRecords.h"

namespace vantrel_test {
namespace {

// Releases every worker at once, so that they really overlap.
class StartGate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

template <typename T>
bool roundTripOnce(std::uint32_t seed) {
  using Record = typename T::Record;
  const Record sent = T::sample(seed);

  CORBA::Any byCopy;
  byCopy <<= sent;
  CORBA::Any byOwnership;
  byOwnership <<= new Record(sent);
  CORBA::Any copied(byCopy);

  cdrMemoryStream stream;
  byOwnership >>= stream;
  CORBA::Any decoded;
  decoded <<= stream;

  const typename T::Other::Record* wrong = nullptr;
  bool ok = !(decoded >>= wrong) && wrong == nullptr;
  for (const CORBA::Any* any : {&byCopy, &byOwnership, &copied, &decoded}) {
    const Record* got = nullptr;
    ok = ok && (*any >>= got) && *got == sent;
  }
  CORBA::TypeCode_var type = decoded.type();
  return ok && type->equivalent(T::typeCode());
}

TEST(OdometryConcurrencyTest, ThreadsInsertAndExtractIndependently) {
  constexpr int kThreads = 8;
  constexpr std::uint32_t kRounds = 500;
  StartGate gate;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&gate, &failures, t] {
      gate.wait();
      for (std::uint32_t i = 0; i < kRounds; ++i) {
        const std::uint32_t seed = static_cast<std::uint32_t>(t) * kRounds + i;
        // Alternate so that both records' type codes are in use by several threads at once.
        const bool ok = (i + static_cast<std::uint32_t>(t)) % 2 == 0 ? roundTripOnce<OdometryRecord>(seed)
                                                                     : roundTripOnce<VelocityRecord>(seed);
        if (!ok) ++failures;
      }
    });
  }
  gate.open();
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace vantrel_test
