/*
 * Checks, on real files in a fresh directory for each test, how a private socket directory is
 * accepted or refused and which leftover sockets are cleaned up. Small helpers build the
 * situations: modeOf() reads back the result, leaveSocketAt() makes an orphaned socket file and
 * endedProcess() supplies a process id that is no longer in use.
 */
#include "middleware/LocalSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A fresh directory of the test's own, removed with what is in it.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::string(::testing::TempDir()) + "/local-socket-XXXXXX";
    // mkdtemp() replaces the X letters in place, so it needs a writable buffer, and pattern holds
    // the real path only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  std::string root_;
};

std::string modeOf(const std::string& path) {
  struct stat status {};
  // lstat() looks at a link itself and not at its target. Just the permission bits are kept, so a
  // mode of 0700 reads "700".
  if (::lstat(path.c_str(), &status) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(status.st_mode & 0777));
  return text;
}

// A socket file bound at `path` and left behind, as a killed process leaves one.
void leaveSocketAt(const std::string& path) {
  // Closing a bound socket does not unlink its file, which is what leaves the path behind.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// The id of a process that has ended.
pid_t endedProcess() {
  // The child must be waited for: until then it is a zombie and its id still exists.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(ScratchDir, APrivateDirectoryIsMadeOrAcceptedAndAnythingElseRefused) {
  struct Case {
    const char* name;
    std::string dir;
    const char* refusal;  // nullptr: accepted
  };
  const std::string made = root_ + "/made";
  const std::string closed = root_ + "/closed";
  const std::string open = root_ + "/open";
  const std::string link = root_ + "/link";
  const std::string file = root_ + "/file";
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // The umask can take bits away from mkdir()'s mode but not from chmod()'s, so the 755 is
  // certain.
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(closed.c_str(), link.c_str()), 0);
  std::ofstream(file) << "not a directory\n";
  // The overlong row adds a slash and the maximum number of letters to root_, so it exceeds the
  // limit however short root_ is.
  const Case cases[] = {
      {"missing: made 700", made, nullptr},
      {"ours and closed", closed, nullptr},
      {"open to others", open, "is open to other users (mode 755)"},
      {"a link to a good one", link, "is not a directory"},
      {"a file", file, "is not a directory"},
      {"relative", "relative/dir", "is not an absolute path"},
      {"too long for a socket address", root_ + "/" + std::string(RTC::kMaxLocalSocketDirLength, 'd'),
       "a socket address in it would be cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RTC::Outcome outcome = RTC::preparePrivateSocketDir(c.dir);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(outcome.ok) << outcome.reason;
      EXPECT_EQ(modeOf(c.dir), "700");
    } else {
      EXPECT_FALSE(outcome.ok);
      EXPECT_NE(outcome.reason.find(c.refusal), std::string::npos) << outcome.reason;
      EXPECT_NE(outcome.reason.find("orb.local_socket_dir"), std::string::npos) << outcome.reason;
    }
  }
  EXPECT_EQ(modeOf(open), "755") << "a refused directory is left as it was";
}

TEST_F(ScratchDir, OnlySocketsOfEndedProcessesAreRemoved) {
  const std::string ended = std::to_string(endedProcess());
  const std::string mine = std::to_string(::getpid());
  // The stale and live names differ only in the process id, so that alone decides between them.
  // The regular file also carries the ended id and must survive because it is no socket.
  const std::string stale = root_ + "/" + ended + "-1797946275";
  const std::string live = root_ + "/" + mine + "-1797946275";
  const std::string foreign = root_ + "/listener";
  const std::string notASocket = root_ + "/" + ended + "-1";
  leaveSocketAt(stale);
  leaveSocketAt(live);
  leaveSocketAt(foreign);
  std::ofstream(notASocket) << "kept\n";

  RTC::removeStaleSockets(root_);

  EXPECT_EQ(modeOf(stale), "missing");
  EXPECT_NE(modeOf(live), "missing");
  EXPECT_NE(modeOf(foreign), "missing");
  EXPECT_NE(modeOf(notASocket), "missing");
}

}  // namespace
