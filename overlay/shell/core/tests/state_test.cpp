/*
 * Checks two rules where the first one wins: a second object of an already managed type is
 * refused, and a responder answered from several threads at once delivers a single reply.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kvn_shell/memory.hpp"

using namespace kvn_shell;

namespace {
struct Counter {
  int value;
};
}  // namespace

TEST(StateRegistry, SecondRegistrationKeepsFirstInstance) {
  auto app = std::make_shared<memory::MemoryApp>();
  EXPECT_EQ(app->try_state<Counter>(), nullptr);
  EXPECT_TRUE(app->manage(std::make_shared<Counter>(Counter{1})));
  EXPECT_FALSE(app->manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(app->try_state<Counter>()->value, 1);
}

TEST(Responder, AnswersExactlyOnceAcrossThreads) {
  std::atomic<int> deliveries{0};
  std::string first;
  auto r = std::make_shared<Responder>([&](Reply reply) {
    ++deliveries;
    first = reply.ok() ? reply.result().dump() : reply.error();
  });
  std::vector<std::thread> threads;
  // Threads 0 and 2 resolve while 1 and 3 reject, so both kinds of answer compete.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([r, i] { i % 2 ? r->reject("no") : r->resolve(i); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(deliveries.load(), 1);
  EXPECT_TRUE(r->answered());
}
