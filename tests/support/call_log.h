// What a test double was asked, in order, recorded from any thread.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace qorvex::testing {

template <typename Call>
class CallLog {
 public:
  void Record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace qorvex::testing
