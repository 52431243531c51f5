// Makes chosen file operations fail as an I/O error would, through the platform's fault seam.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/FileFaults.h"

namespace apprepo {

// Answers true for an operation that shall fail.
using FailingOpPredicate = std::function<bool(faults::FileOp op, const std::string& path)>;

namespace testing_detail {

class PredicateObserver final : public faults::Observer {
 public:
  faults::Verdict Before(const faults::Operation& operation) override {
    if (predicate && predicate(operation.op, operation.path)) return {faults::Verdict::IOError};
    return {};
  }
  FailingOpPredicate predicate;
};

inline PredicateObserver& FailingOpsObserver() {
  static PredicateObserver observer;
  return observer;
}

}  // namespace testing_detail

// Installs the predicate (an empty one removes it). Not thread-safe.
inline void SetFailingFileOps(FailingOpPredicate predicate) {
  auto& observer = testing_detail::FailingOpsObserver();
  observer.predicate = std::move(predicate);
  faults::SetObserver(observer.predicate ? &observer : nullptr);
}

}  // namespace apprepo
