// Drives the platform's file fault seam for one call: counts its file operations and, at the Nth,
// stops the process (crash), cuts the power, tears a write, or fails the operation as a device
// error or a full disk would. How a process stops is the platform part's business (FaultRun.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileFaults.h"

namespace apprepo::faulttest {

enum class FaultMode : uint8_t {
  Count,      // nothing happens; the operations are counted and listed
  Crash,      // the process stops before operation N; what it wrote before stays
  PowerCut,   // the process stops before operation N and every change not yet pushed is lost
  TornWrite,  // write N (counting writes only) reaches the file in part, then the crash
  IOError,    // operation N fails as a device error
  DiskFull,   // operation N fails as a full disk
};

const char* FaultModeName(FaultMode mode);

// What a power cut takes back: the platform part notes, before each operation that changes a file
// or a folder, how to undo it, forgets it once the file or the folder is pushed, and undoes the rest.
class PowerCutLog {
 public:
  virtual ~PowerCutLog() = default;
  // Before the operation proceeds.
  virtual void Before(const faults::Operation& operation) = 0;
  // Undoes every change not pushed, as a power failure now would.
  virtual void Cut() = 0;
};

// One operation as the injector saw it.
struct SeenOperation {
  faults::FileOp op;
  std::string path;
  std::string target;  // a rename's destination
};

class FaultInjector final : public faults::Observer {
 public:
  // A power cut right after the call answered, however many operations it made.
  static constexpr int64_t kAfterCall = -1;

  // at is the 1-based number of the operation (of the write, for TornWrite) the fault hits;
  // 0 hits none. PowerCut at one past the call's last operation (or at kAfterCall) cuts after the
  // call answered.
  FaultInjector(FaultMode mode, int64_t at);

  faults::Verdict Before(const faults::Operation& operation) override;
  void Stop() override;

  // How the process stops: set by the platform part; it need not return. Without one the
  // process plays dead: every further operation fails, so nothing more reaches the disk.
  void SetStopHandler(std::function<void()> stop) { stop_ = std::move(stop); }
  // The log that PowerCut fills and undoes; required for PowerCut.
  void SetPowerCutLog(std::unique_ptr<PowerCutLog> log) { log_ = std::move(log); }
  // What a power cut keeps of the changes not pushed: with 0 nothing; with another seed, a choice
  // of them drawn from it for each file and folder (FaultRun.h).
  void SetPowerCutSeed(uint64_t seed) { seed_ = seed; }
  uint64_t PowerCutSeed() const { return seed_; }
  // IOError and DiskFull only: the power is cut after the call answered, so that what the call
  // did about the failure is tried against a power cut too.
  void SetCutAfterCall(bool cut) { cutAfterCall_ = cut; }
  // True when the run ends with a power cut.
  bool CutsPower() const {
    return mode_ == FaultMode::PowerCut ||
           (cutAfterCall_ && (mode_ == FaultMode::IOError || mode_ == FaultMode::DiskFull));
  }
  PowerCutLog* Log() const { return log_.get(); }

  // After the call answered: a power cut planned one past its last operation, or after the call,
  // happens now.
  void AfterCall();

  FaultMode Mode() const { return mode_; }
  // True once the fault hit.
  bool Triggered() const { return triggered_; }
  // True when the process stopped (or plays dead).
  bool Stopped() const { return stopped_; }
  int64_t Operations() const { return operations_; }
  int64_t Writes() const { return writes_; }
  // Every operation seen, in order (kept in Count mode only).
  const std::vector<SeenOperation>& Seen() const { return seen_; }

 private:
  void StopProcess();

  FaultMode mode_;
  int64_t at_;
  int64_t operations_ = 0;
  int64_t writes_ = 0;
  bool triggered_ = false;
  bool stopped_ = false;
  bool cutAfterCall_ = false;
  uint64_t seed_ = 0;
  std::function<void()> stop_;
  std::unique_ptr<PowerCutLog> log_;
  std::vector<SeenOperation> seen_;
};

// Installs an observer for one scope.
class ScopedObserver {
 public:
  explicit ScopedObserver(faults::Observer& observer) : previous_(faults::SetObserver(&observer)) {}
  ~ScopedObserver() { faults::SetObserver(previous_); }
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;

 private:
  faults::Observer* previous_;
};

}  // namespace apprepo::faulttest
