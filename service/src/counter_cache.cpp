/*
 * Answers counter reads from memory and asks the storage only for rows that are unknown, too old
 * or from an earlier generation. A read passes through take(), notes the generation, queries the
 * storage and hands the result to keep(). The mutex is held only inside the short steps, never
 * during the query, so a slow read does not block others, though two threads may fetch the same
 * row.
 */
#include "counter_cache.hpp"

#include <kvn_parser/parser.hpp>

#include <set>

namespace kvn_service {
namespace {

// Far more rows than a card pool, comps and heroes hold; a flood of made-up
// ids only makes the cache start again.
constexpr std::size_t kMaxRowsPerTable = 100000;

std::vector<std::string> distinct(std::vector<std::string> keys) {
  std::set<std::string> seen(keys.begin(), keys.end());
  return {seen.begin(), seen.end()};
}

// The first newline splits the key again, so a hero id must not contain one.
std::string pair_key(const std::string& hero, const std::string& slug) { return hero + '\n' + slug; }

}  // namespace

CounterCache::CounterCache(Storage& storage, int lifetime_ms)
    : storage_(storage), lifetime_(std::chrono::milliseconds(lifetime_ms)) {}

std::uint64_t CounterCache::generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

// Removes nothing: rows already stored now carry an older generation, so take() reports them
// missing until a new read replaces them.
void CounterCache::invalidate() {
  std::lock_guard lock(mutex_);
  ++generation_;
}

// A key ends in one of three ways: stale or unknown goes to the returned list, a fresh row goes to
// `out`, and a fresh known-absent key goes to neither, which spares the storage a query for it.
template <typename V>
std::vector<std::string> CounterCache::take(Rows<V>& rows, const std::vector<std::string>& keys,
                                            std::map<std::string, V>& out) {
  if (lifetime_.count() <= 0) return keys;
  std::vector<std::string> missing;
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  for (const auto& k : keys) {
    auto it = rows.entries.find(k);
    if (it == rows.entries.end() || it->second.generation != generation_ || now - it->second.at >= lifetime_) {
      missing.push_back(k);
    } else if (it->second.value) {
      out[k] = *it->second.value;
    }
  }
  return missing;
}

template <typename V>
void CounterCache::keep(Rows<V>& rows, const std::vector<std::string>& keys, const std::map<std::string, V>& read,
                        std::uint64_t generation) {
  if (lifetime_.count() <= 0) return;
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  // Keys already stored are counted twice, so this can clear early: 99990 rows and 20 keys make
  // 100010, even if all 20 are refreshes.
  if (rows.entries.size() + keys.size() > kMaxRowsPerTable) rows.entries.clear();
  for (const auto& k : keys) {
    auto it = read.find(k);
    // Read before a local write that has since committed: kept, but stale.
    rows.entries[k] = {it == read.end() ? std::nullopt : std::optional<V>(it->second), now, generation};
  }
}

template <typename V, typename Read>
std::map<std::string, V> CounterCache::read_through(Rows<V>& rows, const std::vector<std::string>& keys, Read read) {
  std::map<std::string, V> out;
  auto missing = take(rows, distinct(keys), out);
  if (missing.empty()) return out;
  // Must come before the read. If it starts at generation 4 and a write raises that to 5
  // meanwhile, the rows are kept under 4 and read again next time; taken afterwards, old rows
  // would pass as current.
  const auto gen = generation();
  auto fresh = read(missing);
  keep(rows, missing, fresh, gen);
  // Must follow keep(): merge moves the rows out of `fresh`, and keep() would then record them as
  // absent.
  out.merge(fresh);
  return out;
}

std::map<std::string, Counter> CounterCache::hero_stats(const std::vector<std::string>& heroes) {
  std::vector<std::string> keys;
  for (const auto& h : heroes) keys.emplace_back(kvn_parser::base_hero(h));
  return read_through(heroes_, keys, [this](const std::vector<std::string>& m) { return storage_.hero_stats(m); });
}

std::map<std::string, Counter> CounterCache::comp_stats(const std::vector<std::string>& slugs) {
  return read_through(comps_, slugs, [this](const std::vector<std::string>& m) { return storage_.comp_stats(m); });
}

// The answer is keyed by base hero, not by the ids passed in; pairs without a row are left out.
std::map<std::string, std::map<std::string, Counter>> CounterCache::comp_stats_for_heroes(
    const std::vector<std::string>& heroes, const std::vector<std::string>& slugs) {
  std::map<std::string, std::map<std::string, Counter>> out;
  if (heroes.empty() || slugs.empty()) return out;
  std::vector<std::string> base;
  for (const auto& h : heroes) base.emplace_back(kvn_parser::base_hero(h));
  base = distinct(base);
  const auto wanted = distinct(slugs);

  std::vector<std::string> pairs;
  for (const auto& h : base) {
    for (const auto& s : wanted) pairs.push_back(pair_key(h, s));
  }
  std::map<std::string, Counter> cached;
  auto missing = take(comp_heroes_, pairs, cached);
  for (auto& [key, counter] : cached) {
    auto cut = key.find('\n');
    out[key.substr(0, cut)][key.substr(cut + 1)] = counter;
  }
  if (missing.empty()) return out;

  // Read again every hero with a row missing, for all the slugs asked.
  std::set<std::string> heroes_to_read;
  for (const auto& key : missing) heroes_to_read.insert(key.substr(0, key.find('\n')));
  const auto gen = generation();
  auto read = storage_.comp_stats_for_heroes({heroes_to_read.begin(), heroes_to_read.end()}, wanted);
  std::vector<std::string> read_pairs;
  std::map<std::string, Counter> read_rows;
  // Lists the whole grid that was read, so that pairs the storage did not return are kept as
  // known-absent.
  for (const auto& h : heroes_to_read) {
    for (const auto& s : wanted) read_pairs.push_back(pair_key(h, s));
  }
  for (const auto& [h, by_slug] : read) {
    for (const auto& [s, counter] : by_slug) {
      read_rows[pair_key(h, s)] = counter;
      out[h][s] = counter;
    }
  }
  keep(comp_heroes_, read_pairs, read_rows, gen);
  return out;
}

std::map<std::string, Counter> CounterCache::comp_stats_for_hero(const std::string& hero,
                                                                 const std::vector<std::string>& slugs) {
  auto all = comp_stats_for_heroes({hero}, slugs);
  // Looked up by base hero because the result is keyed that way.
  auto it = all.find(std::string(kvn_parser::base_hero(hero)));
  return it == all.end() ? std::map<std::string, Counter>{} : it->second;
}

std::optional<Counter> CounterCache::card_stats(const std::string& card_id) {
  auto rows = read_through(cards_, {card_id}, [this](const std::vector<std::string>& m) {
    std::map<std::string, Counter> read;
    // Called only with a missing key, so `m` holds exactly one; no row leaves `read` empty and the
    // card is kept as absent.
    if (auto c = storage_.card_stats(m.at(0))) read[m[0]] = *c;
    return read;
  });
  auto it = rows.find(card_id);
  return it == rows.end() ? std::nullopt : std::optional<Counter>(it->second);
}

std::map<std::string, TrinketCounter> CounterCache::trinket_stats(const std::vector<std::string>& trinkets) {
  return read_through(trinkets_, trinkets,
                      [this](const std::vector<std::string>& m) { return storage_.trinket_stats(m); });
}

}  // namespace kvn_service
