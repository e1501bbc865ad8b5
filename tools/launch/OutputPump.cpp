/*
 * Copies the output of the child processes to the launcher's own streams, line by line and with
 * the process name in front. add() puts a descriptor in added_ under the mutex and writes to a
 * pipe that interrupts the poll of the pump's thread, which then moves it into a list only that
 * thread uses. From then on the thread reads the descriptor and closes it at its end. stop() uses
 * the same pipe and joins the thread after it has taken what is ready.
 */
#include "tools/launch/OutputPump.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tools/common/Printable.h"

namespace vantrel::tools {

OutputPump::OutputPump() {
  if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create a pipe");
  thread_ = std::thread([this] { run(); });
}

OutputPump::~OutputPump() {
  stop();
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
}

void OutputPump::add(int fd, const std::string& prefix, int destination) {
  {
    RTC::MutexLock lock(mutex_);
    added_.push_back(Source{fd, prefix, destination, ""});
  }
  wake();
}

void OutputPump::wake() {
  const char byte = 'w';
  // The result can be ignored: the pipe is non-blocking, and when it is full a wake-up is already
  // waiting.
  [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &byte, 1);
}

void OutputPump::stop() {
  {
    RTC::MutexLock lock(mutex_);
    // A later call, such as the destructor's after an explicit stop, finds the thread joined and
    // returns.
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
}

void OutputPump::emit(const Source& source, const std::string& line) {
  // The line becomes one text, so a single write normally carries it whole; the loop covers a
  // short write.
  const std::string text = "[" + printable(source.prefix) + "] " + printable(line) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(source.destination, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // our own output is gone: drop the line
    done += static_cast<std::size_t>(n);
  }
}

void OutputPump::run() {
  std::vector<Source> sources;
  bool stopping = false;
  while (true) {
    {
      RTC::MutexLock lock(mutex_);
      for (auto& source : added_) sources.push_back(std::move(source));
      added_.clear();
      stopping = stopping_;
    }
    std::vector<pollfd> fds;
    fds.push_back(pollfd{wakePipe_[0], POLLIN, 0});
    for (const auto& source : sources) fds.push_back(pollfd{source.fd, POLLIN, 0});
    // Stopping: take what is there now, do not wait for more.
    const int ready = ::poll(fds.data(), fds.size(), stopping ? 0 : -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0 && stopping) break;
    if (fds[0].revents != 0) {
      char drain[64];
      while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
      }
    }
    // Runs backwards because erasing entry i shifts only the entries after it, which are done.
    // Those before it still match fds[i + 1], slot 0 being the wake pipe.
    for (std::size_t i = sources.size(); i-- > 0;) {
      if (fds[i + 1].revents == 0) continue;
      Source& source = sources[i];
      char buffer[4096];
      const ssize_t n = ::read(source.fd, buffer, sizeof buffer);
      if (n > 0) {
        source.partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // Input "ab\ncd" emits "ab" and keeps "cd" until its newline arrives or the stream ends.
        for (std::size_t nl; (nl = source.partial.find('\n', start)) != std::string::npos; start = nl + 1) {
          emit(source, source.partial.substr(start, nl - start));
        }
        source.partial.erase(0, start);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (!source.partial.empty()) emit(source, source.partial);
      ::close(source.fd);
      sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (auto& source : sources) {
    if (!source.partial.empty()) emit(source, source.partial);
    ::close(source.fd);
  }
}

}  // namespace vantrel::tools
