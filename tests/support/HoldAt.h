// Holds a thread at a chosen moment of its file operations (an operation about to run, or a
// pause point of the platform), until the test lets it go: so that another program's step falls
// exactly there, every time. Each rule holds one thread once; the thread that made the HoldAt is
// never held.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileFaults.h"

namespace apprepo::testing {

class HoldAt final : public faults::Observer {
 public:
  // Sees each moment: an operation (op set) or a pause point (point set), with the path.
  using Rule = std::function<bool(const faults::Operation* op, const faults::PausePoint* point, const std::string& path)>;

  HoldAt() : owner_(std::this_thread::get_id()), previous_(faults::SetObserver(this)) {}
  ~HoldAt() override {
    ReleaseAll();
    faults::SetObserver(previous_);
  }
  HoldAt(const HoldAt&) = delete;
  HoldAt& operator=(const HoldAt&) = delete;

  // Adds a rule; answers its number.
  int Add(Rule rule) {
    const std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back({std::move(rule)});
    return static_cast<int>(rules_.size()) - 1;
  }
  // Waits until rule's thread is held (true) or done() says it will never be (false).
  bool WaitHeld(int rule, const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (rules_[rule].held) return true;
      if (done()) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  void Release(int rule) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      rules_[rule].released = true;
    }
    changed_.notify_all();
  }
  void ReleaseAll() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (auto& rule : rules_) rule.released = true;
    }
    changed_.notify_all();
  }

  faults::Verdict Before(const faults::Operation& operation) override {
    Moment(&operation, nullptr, operation.path);
    return {};
  }
  void Paused(faults::PausePoint point, const std::string& path) override { Moment(nullptr, &point, path); }

 private:
  struct Entry {
    Rule rule;
    bool used = false, held = false, released = false;
  };

  void Moment(const faults::Operation* op, const faults::PausePoint* point, const std::string& path) {
    if (std::this_thread::get_id() == owner_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto& entry : rules_) {
      if (entry.used || !entry.rule(op, point, path)) continue;
      entry.used = entry.held = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return entry.released; });
      return;
    }
  }

  std::thread::id owner_;
  faults::Observer* previous_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> rules_;
};

// Runs a call on a thread of its own.
class CallThread {
 public:
  explicit CallThread(std::function<int32_t()> call)
      : thread_([this, call = std::move(call)] {
          const int32_t result = call();
          const std::lock_guard<std::mutex> lock(mutex_);
          result_ = result;
          done_ = true;
        }) {}
  ~CallThread() {
    if (thread_.joinable()) thread_.join();
  }
  bool Done() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }
  int32_t Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
  int32_t result_ = -99;
  std::thread thread_;
};

}  // namespace apprepo::testing
