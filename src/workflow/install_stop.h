// A stop of the whole installer (Ctrl-C, a termination request) while a package installs. The
// package ends as soon as it safely can: a Windows Installer package is cancelled at its next
// message and rolls back what it had done (unless it had already committed), a package program
// is asked to end and, after a grace period, made to. The installer waits for that before it
// records its final status, so that the status matches the machine. Thread safety: any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace launchweave::workflow {

class InstallStop {
 public:
  // How long a package program has to end after it was asked to.
  static constexpr std::chrono::seconds kProgramGrace{10};

  // Asks the package that runs (and any that would start) to end. signal_number: for the log.
  void Request(int signal_number);
  bool requested() const;
  int signal_number() const;

  // Held by an install worker while its package runs.
  class Running {
   public:
    explicit Running(InstallStop& stop);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    // The package's result; kept when a stop had been requested.
    void Ended(int32_t result);

   private:
    InstallStop& stop_;
  };

  // Waits until no package runs, at most limit. True when none runs.
  bool WaitUntilIdle(std::chrono::milliseconds limit);
  // The result of the last package that ended after a stop was requested.
  std::optional<int32_t> stopped_result() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool requested_ = false;
  int signal_number_ = 0;
  int running_ = 0;
  std::optional<int32_t> stopped_result_;
};

}  // namespace launchweave::workflow
