/*
 * Checks how RTC::PrivateSocketDir opens a directory, confirms the socket bound in it and removes
 * sockets that ended processes left behind. The helpers build the file system states the class
 * must tell apart: directories with exact modes, links, left-over socket files and the id of a
 * process that has ended. Each test calls open() first and then, where it needs them,
 * confirmBound() or removeStaleSockets() on the same object. Refusals are recognised by a part of
 * the outcome's reason, so the wording of those parts is fixed here.
 */
#include "middleware/orb/LocalSocket.h"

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

// Another user, for directories and links that are not ours: only root can give them away.
constexpr uid_t kNobody = 65534;

// A fresh directory of the test's own, removed with what is in it. Under /tmp (root's, sticky): the
// socket directory's checks reach every parent, and the test's own parents must pass them.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name over the X's, so it needs a writable buffer. root_ is set
    // only once the directory exists.
    std::string pattern = "/tmp/local-socket-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // rm removes symbolic links themselves and does not follow them, so a link that points back at
  // root_ or at a sibling does no harm here.
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  // mkdir() filters its mode through the umask, so chmod() sets the wanted one exactly. With a
  // umask of 022, asking mkdir() for 0777 would give 0755, and the rows about writable parents
  // would test nothing.
  std::string dirWithMode(const std::string& name, mode_t mode) {
    const std::string path = root_ + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
  }

  std::string root_;
};

// Uses lstat(), so a link as the last component is reported for itself and not for its target.
// Only the permission bits are shown: a sticky 01777 directory reads as "777". A failure of
// lstat() reads as "missing".
std::string modeOf(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(status.st_mode & 0777));
  return text;
}

// A socket file bound at `path` and left behind, as a killed process leaves one.
void leaveSocketAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // A fatal assertion in a helper returns from the helper only; the calling test is marked as
  // failed but goes on.
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  // bind() creates the socket file. Closing the descriptor does not unlink it, and that is the
  // left-over state the tests need.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// The name omniORB gives the socket of process `pid`.
std::string socketName(pid_t pid) {
  char name[32];
  // The process id is padded with zeros to nine digits, so 1234 gives "000001234-1797946275". The
  // second number already has ten digits and is printed whole.
  std::snprintf(name, sizeof name, "%09u-%09u", static_cast<unsigned>(pid), 1797946275u);
  return name;
}

// The id of a process that has ended.
pid_t endedProcess() {
  const pid_t child = ::fork();
  // _exit() ends the child without running exit handlers or flushing the buffers it inherited from
  // the test. The parent then waits for it, because an ended child that nobody has waited for
  // still occupies its process id.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(ScratchDir, APrivateDirectoryIsMadeOrAcceptedAndAnythingElseRefused) {
  struct Case {
    const char* name;
    std::string dir;
    const char* refusal;        // nullptr: accepted
    std::string resolved = {};  // the path without links, when accepted; the dir itself when empty
  };
  // Not created here: open() has to make this one itself, with mode 700.
  const std::string made = root_ + "/made";
  const std::string closed = dirWithMode("closed", 0700);
  const std::string open = dirWithMode("open", 0755);
  const std::string link = root_ + "/link";
  const std::string file = root_ + "/file";
  const std::string sticky = dirWithMode("sticky", 01777);
  const std::string everyones = dirWithMode("everyones", 0777);
  const std::string team = dirWithMode("team", 0775);
  const std::string parentLink = root_ + "/parent-link";
  const std::string openLink = root_ + "/open-link";
  // The same kind of link is judged by its place. As the last component it is refused even though
  // its target is good; as a parent, like parent-link, it is followed and path() gives the
  // resolved name.
  ASSERT_EQ(::symlink(closed.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(sticky.c_str(), parentLink.c_str()), 0);
  // A relative target is resolved from the link's own directory, so this reaches root_/everyones.
  // The refusal must name that directory and not the link.
  ASSERT_EQ(::symlink("everyones", openLink.c_str()), 0);
  std::ofstream(file) << "not a directory\n";
  // The rows share one tree, so those that create a directory use different names. The overlong
  // path exceeds the limit by the length of root_ plus one for the slash, whatever the limit is.
  const Case cases[] = {
      {"missing: made 700", made, nullptr},
      {"ours and closed", closed, nullptr},
      {"under a sticky parent open to all", sticky + "/vantrel", nullptr},
      {"through a link of ours to a checked parent", parentLink + "/through", nullptr, sticky + "/through"},
      {"a link's target is checked as well", openLink + "/vantrel",
       "everyones on its path is writable by other users (mode 0777, not sticky)"},
      {"under a parent others can write to", everyones + "/vantrel",
       "everyones on its path is writable by other users (mode 0777, not sticky)"},
      {"under a parent its group can write to", team + "/vantrel",
       "team on its path is writable by its group (mode 0775, not sticky)"},
      {"under a missing parent", root_ + "/absent/vantrel", "absent does not exist"},
      {"open to others", open, "is open to other users (mode 755)"},
      {"a link to a good one", link, "is not a directory"},
      {"a file", file, "is not a directory"},
      {"relative", "relative/dir", "is not an absolute path"},
      {"too long for a socket address", root_ + "/" + std::string(RTC::kMaxLocalSocketDirLength, 'd'),
       "a socket address in it would be cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each row, so no opened directory carries over to the next.
    RTC::PrivateSocketDir dir;
    const RTC::Outcome outcome = dir.open(c.dir);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(outcome.ok) << outcome.reason;
      EXPECT_EQ(modeOf(c.dir), "700");
      EXPECT_EQ(dir.path(), c.resolved.empty() ? c.dir : c.resolved);
    } else {
      EXPECT_FALSE(outcome.ok);
      EXPECT_NE(outcome.reason.find(c.refusal), std::string::npos) << outcome.reason;
      // Every refusal also has to name the setting to change and stay on one line.
      EXPECT_NE(outcome.reason.find("orb.local_socket_dir"), std::string::npos) << outcome.reason;
      EXPECT_EQ(outcome.reason.find('\n'), std::string::npos) << outcome.reason;
    }
  }
  EXPECT_EQ(modeOf(open), "755") << "a refused directory is left as it was";
  EXPECT_EQ(modeOf(everyones + "/vantrel"), "missing") << "nothing is made under a refused parent";
}

TEST_F(ScratchDir, APathThroughAnotherUsersDirectoryOrLinkIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory or a link to another user";
  // Mode 0755 lets nobody but the owner write, so ownership is the only ground left for refusing
  // this directory.
  const std::string theirs = dirWithMode("theirs", 0755);
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  const std::string theirLink = root_ + "/their-link";
  // The link leads to root_, which passes the checks, so only the link's owner can cause the
  // refusal.
  ASSERT_EQ(::symlink(root_.c_str(), theirLink.c_str()), 0);
  // lchown() changes the link itself; chown() would follow it and give root_ away.
  ASSERT_EQ(::lchown(theirLink.c_str(), kNobody, kNobody), 0);
  const struct {
    std::string dir;
    std::string refusal;
  } cases[] = {
      {theirs + "/vantrel", theirs + " on its path belongs to user 65534"},
      {theirLink + "/vantrel", theirLink + " on its path is a link of user 65534"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    RTC::PrivateSocketDir dir;
    const RTC::Outcome outcome = dir.open(c.dir);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.reason.find(c.refusal), std::string::npos) << outcome.reason;
  }
}

// What omniORB binds by path between open() and confirmBound(), and what someone who could move
// the directory might have put there instead.
TEST_F(ScratchDir, TheBoundSocketMustBeOursInTheDirectoryOpened) {
  struct Case {
    const char* name;
    bool replaceDirectory;  // renamed away and another of the same name made, before the bind
    bool bindOurs;          // a socket of this process's name is bound at the path
    const char* named;      // the name of the socket bound and the one confirmed; nullptr: PID-SECONDS
    const char* refusal;    // nullptr: confirmed
  };
  const Case cases[] = {
      {"our socket in our directory", false, true, nullptr, nullptr},
      {"the directory swapped before the bind", true, true, nullptr, "was replaced by another directory"},
      {"no socket of ours", false, false, nullptr, "the ORB's socket is not in"},
      {"the socket named after the endpoint", false, true, "2810-0badcafe", nullptr},
      {"the endpoint's name, another process's socket", false, false, "2810-0badcafe",
       "the ORB's socket is not in"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name for each round (run1, run2 and so on), since the directories and sockets of
    // earlier rounds are still there.
    const std::string path = root_ + "/run" + std::to_string(++round);
    RTC::PrivateSocketDir dir;
    ASSERT_TRUE(dir.open(path).ok);
    if (c.replaceDirectory) {
      // The replacement has the same path, owner and mode as the directory that was opened, so
      // only the identity of the directory can reveal the swap.
      ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    }
    if (c.bindOurs) {
      leaveSocketAt(path + "/" + (c.named ? std::string(c.named) : socketName(::getpid())));
    } else {
      // A socket is present in these rows too, but under an ended process's id. Finding some
      // socket in the directory must therefore not be enough.
      leaveSocketAt(path + "/" + socketName(endedProcess()));
    }
    const RTC::Outcome outcome = dir.confirmBound(c.named ? c.named : "");
    if (c.refusal == nullptr) {
      EXPECT_TRUE(outcome.ok) << outcome.reason;
    } else {
      EXPECT_FALSE(outcome.ok);
      EXPECT_NE(outcome.reason.find(c.refusal), std::string::npos) << outcome.reason;
    }
  }
}

TEST_F(ScratchDir, OnlySocketsOfEndedProcessesAreRemoved) {
  const std::string ended = std::to_string(endedProcess());
  const std::string mine = std::to_string(::getpid());
  // Each of the four files differs in what should decide its fate: this one is a socket of an
  // ended process, `live` carries a running process's id, `foreign` has no id in its name, and
  // `notASocket` has an ended id but is a regular file. The ids are not padded with zeros here,
  // unlike in socketName().
  const std::string stale = root_ + "/" + ended + "-1797946275";
  const std::string live = root_ + "/" + mine + "-1797946275";
  const std::string foreign = root_ + "/listener";
  const std::string notASocket = root_ + "/" + ended + "-1";
  leaveSocketAt(stale);
  leaveSocketAt(live);
  leaveSocketAt(foreign);
  std::ofstream(notASocket) << "kept\n";

  RTC::PrivateSocketDir dir;
  // root_ is accepted as it stands because mkdtemp() makes its directory with mode 0700.
  ASSERT_TRUE(dir.open(root_).ok);
  dir.removeStaleSockets();

  EXPECT_EQ(modeOf(stale), "missing");
  EXPECT_NE(modeOf(live), "missing");
  EXPECT_NE(modeOf(foreign), "missing");
  EXPECT_NE(modeOf(notASocket), "missing");
}

}  // namespace
