/*
 * Checks the hand-over from a second launch to the running instance: where the socket lives, who
 * may bind it, what travels over it, and which path is taken from the arguments. The fixture moves
 * the runtime directory to a temporary folder, so the tests never meet a real running instance.
 * The listener side binds, waits with poll and accepts one connection at a time, while the sender
 * runs in the test thread or in a forked child. Forked children stand in for a crashed instance
 * and for another user.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/test_support.hpp"

namespace tw::platform {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the pointer from getenv may become invalid once setenv replaces
    // the variable.
    old_ = std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR")) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    // An originally unset variable is removed again, since set-but-empty is a different state from
    // unset.
    if (old_) ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  test::TempDir dir_;
  std::optional<std::string> old_;
};

TEST_F(SingleInstanceTest, SocketLivesInAPrivateFolderOfTheRuntimeDir) {
  auto path = instance_socket_path();
  ASSERT_TRUE(path) << path.error();
  // Going up twice means the socket sits in a subfolder of its own, whose mode can be 0700
  // whatever the runtime directory allows.
  EXPECT_EQ(path->parent_path().parent_path(), dir_.path());
  struct stat st {};
  ASSERT_EQ(::stat(path->parent_path().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, SecondLaunchHandsItsArgumentsToTheListener) {
  auto path = instance_socket_path();
  ASSERT_TRUE(path);
  EXPECT_FALSE(send_to_running_instance(*path, {{"prog", "x"}, "/"})) << "nobody listens yet";
  auto listener = InstanceListener::bind(*path);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_FALSE(InstanceListener::bind(*path)) << "a second listener must not steal the socket";

  std::optional<HandOver> got;
  // The refused second bind probed the socket; that empty connection is skipped.
  std::thread server([&] {
    // Up to three rounds, because the leftover probe makes accept_one return nothing and the real
    // message comes after it. Each poll waits at most five seconds, so a lost message ends the
    // thread instead of hanging the test.
    for (int i = 0; i < 3 && !got; ++i) {
      pollfd p{listener->fd(), POLLIN, 0};
      if (::poll(&p, 1, 5000) > 0) got = listener->accept_one();
    }
  });
  HandOver sent{{"/usr/bin/tarnwerk-desktop", "/tmp/Akte Müller.pdf", "--later"}, "/home/u"};
  EXPECT_TRUE(send_to_running_instance(*path, sent));
  // The thread writes got, so it may be read only after the join.
  server.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, sent.args);
  EXPECT_EQ(got->cwd, sent.cwd);
}

TEST_F(SingleInstanceTest, StaleSocketOfADeadInstanceIsReplaced) {
  auto path = instance_socket_path();
  ASSERT_TRUE(path);
  // A child binds and dies without cleaning up, as a crashed instance would.
  pid_t child = ::fork();
  if (child == 0) {
    auto l = InstanceListener::bind(*path);
    ::_exit(l ? 0 : 1);  // _exit skips the destructor, so the socket file stays
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has ended and its socket file must still be there; otherwise the second bind would
  // meet a free path and prove nothing.
  ASSERT_TRUE(std::filesystem::exists(*path));
  auto again = InstanceListener::bind(*path);
  EXPECT_TRUE(again) << (again ? "" : again.error());
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto path = instance_socket_path();
  ASSERT_TRUE(path);
  auto listener = InstanceListener::bind(*path);
  ASSERT_TRUE(listener);
  // Open the way to the socket so that only the peer check stands between.
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(path->parent_path().c_str(), 0755);
  ::chmod(path->c_str(), 0666);
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    send_to_running_instance(*path, {{"prog", "/etc/hostname"}, "/"});
    ::_exit(0);
  }
  pollfd p{listener->fd(), POLLIN, 0};
  // Waiting for the connection makes sure that the empty result below is a refusal and not just an
  // empty queue.
  ASSERT_GT(::poll(&p, 1, 5000), 0);
  EXPECT_FALSE(listener->accept_one());
  int status = 0;
  ::waitpid(child, &status, 0);
}

// args[0] is the program, so only args[1] is looked at. If that is missing on disk, empty or
// starts with a hyphen, the result is empty and a valid path after it is not used instead. A
// folder counts as well as a file.
TEST(HandedOverPath, OnlyAnExistingFirstArgumentWithoutHyphenCounts) {
  test::TempDir dir;
  auto file = dir.path() / "Schriftsatz.pdf";
  std::ofstream(file) << "%PDF-1.4\n";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{"prog"}, std::nullopt},
      {{}, std::nullopt},
      {{"prog", "--flag", file.string()}, std::nullopt},
      {{"prog", "-"}, std::nullopt},
      {{"prog", ""}, std::nullopt},
      {{"prog", (dir.path() / "fehlt.pdf").string()}, std::nullopt},
      {{"prog", file.string()}, file.string()},
      {{"prog", dir.path().string()}, dir.path().string()},
      {{"prog", file.string(), "/other"}, file.string()},
      {{"prog", (dir.path() / "fehlt.pdf").string(), file.string()}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(handed_over_path(c.args), c.want) << (c.args.size() > 1 ? c.args[1] : "");
}

}  // namespace
}  // namespace tw::platform
