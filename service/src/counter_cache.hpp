// Counter rows read lately, kept for a short time by row: statistics requests
// name different heroes, comps and cards each time, so answers kept by request
// are rarely asked again, while the rows behind them are. A row recorded by
// this process is read anew at once; one recorded elsewhere (another node, an
// import) shows after at most the lifetime. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage.hpp"

namespace kvn_service {

class CounterCache {
 public:
  // lifetime_ms 0: every read goes to the storage.
  CounterCache(Storage& storage, int lifetime_ms);

  // The same answers as the storage's reads of the same names.
  std::map<std::string, Counter> hero_stats(const std::vector<std::string>& heroes);
  std::map<std::string, Counter> comp_stats(const std::vector<std::string>& slugs);
  std::map<std::string, Counter> comp_stats_for_hero(const std::string& hero, const std::vector<std::string>& slugs);
  std::map<std::string, std::map<std::string, Counter>> comp_stats_for_heroes(const std::vector<std::string>& heroes,
                                                                              const std::vector<std::string>& slugs);
  std::optional<Counter> card_stats(const std::string& card_id);
  std::map<std::string, TrinketCounter> trinket_stats(const std::vector<std::string>& trinkets);

  // After this process recorded a match (and its transaction committed).
  void invalidate();

 private:
  using Clock = std::chrono::steady_clock;

  // One table's rows by key; a key without a row is kept as known-absent.
  template <typename V>
  struct Rows {
    struct Entry {
      std::optional<V> value;
      Clock::time_point at;
      std::uint64_t generation = 0;
    };
    std::unordered_map<std::string, Entry> entries;
  };

  // Puts the fresh rows of `keys` into `out`; returns the keys to read.
  template <typename V>
  std::vector<std::string> take(Rows<V>& rows, const std::vector<std::string>& keys, std::map<std::string, V>& out);
  // Keeps what a read of `keys` begun in `generation` returned.
  template <typename V>
  void keep(Rows<V>& rows, const std::vector<std::string>& keys, const std::map<std::string, V>& read,
            std::uint64_t generation);
  // The rows of `keys` (distinct), the missing ones through `read`.
  template <typename V, typename Read>
  std::map<std::string, V> read_through(Rows<V>& rows, const std::vector<std::string>& keys, Read read);
  std::uint64_t generation();

  Storage& storage_;
  std::chrono::milliseconds lifetime_;
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  Rows<Counter> heroes_, comps_, comp_heroes_, cards_;
  Rows<TrinketCounter> trinkets_;
};

}  // namespace kvn_service
