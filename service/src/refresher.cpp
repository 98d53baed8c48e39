#include "refresher.hpp"

#include "log.hpp"

namespace kvn_service {
namespace {

// Far more than the distinct answers asked for in one cache lifetime.
constexpr std::size_t kMaxQueued = 10000;

}  // namespace

Refresher::Refresher() : worker_([this] { run(); }) {}

Refresher::~Refresher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_one();
  worker_.join();
}

bool Refresher::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || jobs_.size() >= kMaxQueued) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void Refresher::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      // A failed refresh leaves the last answer in use; a later request retries.
      log_line(std::string("refreshing a kept answer failed: ") + e.what());
    } catch (...) {
      log_line("refreshing a kept answer failed");
    }
  }
}

}  // namespace kvn_service
