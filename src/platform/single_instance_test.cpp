#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace launchweave::platform {
namespace {

TEST(SingleInstanceLock, SecondProcessSignalsTheOwner) {
  std::string name = "LwTestMutex" + std::to_string(getpid());
  auto lock = SingleInstanceLock::Acquire(name);
  ASSERT_TRUE(lock);
  std::atomic<int> handled{0};
  lock->SetActivateHandler([&handled] { handled.fetch_add(1); });

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool second_owner = SingleInstanceLock::Acquire(name) != nullptr;
    bool signalled = SingleInstanceLock::SignalOwner(name);
    _exit(!second_owner && signalled ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(handled.load(), 1);  // the owner acknowledges only after handling
  EXPECT_EQ(lock->activation_count(), 1);
}

TEST(SingleInstanceLock, ReleasedWhenTheOwnerGoes) {
  std::string name = "LwTestMutexRelease" + std::to_string(getpid());
  EXPECT_FALSE(SingleInstanceLock::SignalOwner(name));  // nobody owns it yet
  {
    auto lock = SingleInstanceLock::Acquire(name);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(SingleInstanceLock::Acquire(name));
  }
  EXPECT_TRUE(SingleInstanceLock::Acquire(name));
}

TEST(SingleInstanceLock, RequestsBeforeAHandlerAreDelivered) {
  std::string name = "LwTestMutexLate" + std::to_string(getpid());
  auto lock = SingleInstanceLock::Acquire(name);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(SingleInstanceLock::SignalOwner(name));
  int handled = 0;
  lock->SetActivateHandler([&handled] { ++handled; });
  EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace launchweave::platform
