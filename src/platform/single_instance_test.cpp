#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/other_account.h"
#include "support/process_runner.h"

namespace launchweave::platform {
namespace {

constexpr uid_t kNobody = 65534;

// Each test is its own fake machine: the mutex is scoped to the state root.
class SingleInstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LAUNCHWEAVE_ROOT", scratch_.path().c_str(), 1); }
  void TearDown() override { unsetenv("LAUNCHWEAVE_ROOT"); }

  launchweave::testing::ScratchFolder scratch_;
  const std::string name_ = "LwTestMutex";
};

TEST_F(SingleInstanceLockTest, SecondProcessSignalsTheOwner) {
  auto lock = SingleInstanceLock::Acquire(name_);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->guarded());
  std::atomic<int> handled{0};
  lock->SetActivateHandler([&handled] { handled.fetch_add(1); });

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool second_owner = SingleInstanceLock::Acquire(name_) != nullptr;
    bool signalled = SingleInstanceLock::SignalOwner(name_);
    _exit(!second_owner && signalled ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(handled.load(), 1);  // the owner acknowledges only after handling
  EXPECT_EQ(lock->activation_count(), 1);
}

TEST_F(SingleInstanceLockTest, ReleasedWhenTheOwnerGoesAndScopedToTheStateRoot) {
  EXPECT_FALSE(SingleInstanceLock::SignalOwner(name_));  // nobody owns it yet
  {
    auto lock = SingleInstanceLock::Acquire(name_);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(SingleInstanceLock::Acquire(name_));
    // Another fake machine has a mutex of its own.
    launchweave::testing::ScratchFolder other_root;
    setenv("LAUNCHWEAVE_ROOT", other_root.path().c_str(), 1);
    EXPECT_TRUE(SingleInstanceLock::Acquire(name_));
    setenv("LAUNCHWEAVE_ROOT", scratch_.path().c_str(), 1);
  }
  EXPECT_TRUE(SingleInstanceLock::Acquire(name_));

  // An owner killed outright leaves its socket behind; the next owner is not stopped by it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto lock = SingleInstanceLock::Acquire(name_);
    kill(getpid(), SIGKILL);
  }
  waitpid(pid, nullptr, 0);
  auto lock = SingleInstanceLock::Acquire(name_);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->guarded());
  ASSERT_TRUE(SingleInstanceLock::SignalOwner(name_));
  EXPECT_EQ(lock->activation_count(), 1);
}

TEST_F(SingleInstanceLockTest, RequestsBeforeAHandlerAreDelivered) {
  auto lock = SingleInstanceLock::Acquire(name_);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(SingleInstanceLock::SignalOwner(name_));
  int handled = 0;
  lock->SetActivateHandler([&handled] { ++handled; });
  EXPECT_EQ(handled, 1);
}

// Another account squats first, with everything it can reach: the lock taken the same way in
// its own account, and abstract sockets named after the mutex. The installer's own lock is
// untouched, the squatter cannot reach it, and its requests never arrive.
TEST_F(SingleInstanceLockTest, AnotherAccountCanNeitherTakeNorReachTheLock) {
  if (!launchweave::testing::OtherAccount::Dropped())
    GTEST_SKIP() << "needs root to be another user";
  const std::string socket_path = SingleInstanceLock::SocketPath(name_);
  ASSERT_FALSE(socket_path.empty());
  const std::string name = name_;
  launchweave::testing::OtherAccount squatter([&](launchweave::testing::OtherAccount& self) {
    auto own = SingleInstanceLock::Acquire(name);
    int abstract = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string abstract_name = name + "-0";
    std::memcpy(address.sun_path + 1, abstract_name.data(), abstract_name.size());
    (void)!bind(abstract, reinterpret_cast<sockaddr*>(&address),
                offsetof(sockaddr_un, sun_path) + 1 + abstract_name.size());
    listen(abstract, 8);
    self.Ready();
    self.Held();
    // Now the installer owns the lock: try to reach it.
    int direct = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    std::strncpy(target.sun_path, socket_path.c_str(), sizeof target.sun_path - 1);
    const bool reached = connect(direct, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    const bool signalled = SingleInstanceLock::SignalOwner(name);
    return (reached ? 1 : 0) | (signalled ? 2 : 0);
  });
  ASSERT_TRUE(squatter.WaitReady());
  auto lock = SingleInstanceLock::Acquire(name_);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->guarded());
  squatter.Release();
  EXPECT_EQ(squatter.Wait(), 0) << "1: the socket was reachable, 2: a request was taken";
  EXPECT_EQ(lock->activation_count(), 0);
  // The installer's own second instance still gets through.
  EXPECT_TRUE(SingleInstanceLock::SignalOwner(name_));
  EXPECT_EQ(lock->activation_count(), 1);
}

// A process that can reach the socket but whose effective user is another account (here one
// that kept root's file access) is not listened to.
TEST_F(SingleInstanceLockTest, ARequestFromAnotherUserIsNotTaken) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  auto lock = SingleInstanceLock::Acquire(name_);
  ASSERT_TRUE(lock);
  const std::string socket_path = SingleInstanceLock::SocketPath(name_);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (setresuid(0, kNobody, 0) != 0) _exit(10);
    setfsuid(0);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    std::strncpy(target.sun_path, socket_path.c_str(), sizeof target.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) _exit(11);
    (void)!send(fd, "activate\n", 9, MSG_NOSIGNAL);
    char ack = 0;
    _exit(read(fd, &ack, 1) == 1 ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: acknowledged, 10/11: could not act as the other user";
  EXPECT_EQ(lock->activation_count(), 0);
}

}  // namespace
}  // namespace launchweave::platform
