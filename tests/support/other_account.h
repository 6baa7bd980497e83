// Test helper: code that runs as another local account, as an unprivileged user of the same
// machine would run it against ours. As root, a child process drops to the account "nobody"
// (and its group, no supplementary groups); otherwise nothing can be dropped and the child runs
// as this user (Dropped() says which).
#pragma once

#include <sys/types.h>

#include <functional>

namespace launchweave::testing {

class OtherAccount {
 public:
  // body runs in the child; it may call Ready() once it is set up and Held() to wait until the
  // parent calls Release(). Its result is the child's exit status.
  explicit OtherAccount(std::function<int(OtherAccount&)> body);
  ~OtherAccount();  // releases the child and waits for it
  OtherAccount(const OtherAccount&) = delete;
  OtherAccount& operator=(const OtherAccount&) = delete;

  // True when the child runs as "nobody" (the tests run as root).
  static bool Dropped();

  // Parent side.
  bool WaitReady();  // false when the child ended first
  void Release();
  int Wait();  // the child's exit status, -1 when it did not exit normally

  // Child side.
  void Ready();
  void Held();

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  int status_ = -2;
};

}  // namespace launchweave::testing
