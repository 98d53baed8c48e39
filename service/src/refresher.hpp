// Refreshes kept answers on a thread of its own, one after another, so a
// request never waits for one: it is answered with the last answer while the
// new one is computed. Jobs still queued at shutdown are dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kvn_service {

class Refresher {
 public:
  Refresher();
  ~Refresher();
  Refresher(const Refresher&) = delete;
  Refresher& operator=(const Refresher&) = delete;

  // False when the queue is full; the job is not run.
  bool post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kvn_service
