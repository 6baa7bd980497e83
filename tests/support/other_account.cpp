/*
 * Runs a test body in a forked child, which drops to the "nobody" account when the process is
 * root, and links parent and child through two close-on-exec pipes. The child writes one byte on
 * ready_ once it is set up, then blocks on release_ until the parent closes the write end.
 * Release, Wait and the destructor drive this from the parent's side. The child's exit status is
 * cached in status_, where -2 means it has not been collected yet.
 */
#include "support/other_account.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace launchweave::testing {
namespace {

constexpr uid_t kNobody = 65534;

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

bool OtherAccount::Dropped() { return geteuid() == 0; }

OtherAccount::OtherAccount(std::function<int(OtherAccount&)> body) {
  // Resolved before the fork: the child of a threaded process calls only simple system calls.
  const passwd* nobody = getpwnam("nobody");
  // When "nobody" cannot be looked up, both ids fall back to kNobody.
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : kNobody;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : kNobody;
  if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ != 0) {
    CloseFd(&ready_[1]);
    CloseFd(&release_[0]);
    return;
  }
  // The child is killed when its parent dies, so a failed test cannot leave it running.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  CloseFd(&ready_[0]);
  CloseFd(&release_[1]);
  if (geteuid() == 0) {
    // Groups and gid are changed first, while the process is still root. After setresuid they can
    // no longer be changed. Any failed step, or root remaining, exits with 120.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0 || geteuid() == 0) {
      _exit(120);
    }
  }
  _exit(body(*this));
}

OtherAccount::~OtherAccount() {
  Release();
  Wait();
  CloseFd(&ready_[0]);
}

bool OtherAccount::WaitReady() {
  char byte;
  return ready_[0] >= 0 && read(ready_[0], &byte, 1) == 1;
}

void OtherAccount::Release() { CloseFd(&release_[1]); }

int OtherAccount::Wait() {
  if (pid_ <= 0) return -1;
  if (status_ == -2) {
    int raw = 0;
    status_ = waitpid(pid_, &raw, 0) == pid_ && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  return status_;
}

void OtherAccount::Ready() {
  const char byte = 1;
  (void)!write(ready_[1], &byte, 1);
}

void OtherAccount::Held() {
  char byte;
  // read returns 0 only when every write end is closed. The child closed its own copy above, so
  // this ends on Release or when the parent exits.
  while (read(release_[0], &byte, 1) > 0) {
  }
}

}  // namespace launchweave::testing
