#pragma once

#include <cstddef>
#include <functional>

namespace vantrel::tools {

// Runs job(0) ... job(count - 1) on at most `workers` threads of its own and returns once every
// job has ended; the threads are started and joined here. Jobs must not share state unguarded.
// When jobs throw, the first exception is rethrown after all have ended (the others are dropped).
// Meant for independent remote calls: each one's bound is then paid once, not once per job in turn.
void forEachInParallel(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& job);

}  // namespace vantrel::tools
