// The statistics answers. Each reads a handful of counter rows. A figure over
// fewer games than --min-games is left out (null, as readers have always had
// it), and its entry says how many games there are, so a reader can tell "few
// games" from "none"; each answer carries the threshold as "min_games".
#include <algorithm>
#include <cmath>

#include <kvn_parser/parser.hpp>

#include "service.hpp"

namespace kvn_service {

using nlohmann::json;

namespace {

// Scales, rounds to the nearest whole number and scales back: 3.456 with 2 digits becomes 345.6,
// then 346, then 3.46.
double round_to(double x, int digits) {
  double f = std::pow(10.0, digits);
  return std::round(x * f) / f;
}

// The configured threshold, raised to at least 1 so that a setting of 0 or below cannot let a
// figure over no games through.
int min_games(const ServiceContext& ctx) { return std::max(1, ctx.options.min_games); }

// The gate before each division in these answers: it fails for a count of zero, so a divisor that
// passed it is at least 1.
bool enough(const ServiceContext& ctx, std::int64_t games) { return games > 0 && games >= min_games(ctx); }

// Empty exactly when enough() fails, which is why callers that have already tested enough()
// dereference the result directly. A placement sum of 1234 over 300 games gives 4.11.
std::optional<double> average(const ServiceContext& ctx, const Counter& c) {
  if (!enough(ctx, c.games)) return std::nullopt;
  return round_to(static_cast<double>(c.placement_sum) / static_cast<double>(c.games), 2);
}

// Tries the id itself, then its base hero, and falls back to the bare id, so an answer has a name
// even for a card the catalogue lacks.
std::string card_name(const ServiceContext& ctx, const std::string& id, const std::string& locale) {
  if (const auto* f = ctx.catalogue.find(id)) return name_in(*f, locale);
  // Hero skins share their base hero's facts.
  if (const auto* f = ctx.catalogue.find(std::string(kvn_parser::base_hero(id)))) return name_in(*f, locale);
  return id;
}

// Merges a comp's card reference with the catalogue. Values given in the reference win, the
// catalogue fills the gaps, and what neither knows stays at the defaults set here: dbf_id 0,
// tech_level null and the card id as name.
json comp_card(const ServiceContext& ctx, const CompCardRef& r, const std::string& locale) {
  const CardFacts* f = ctx.catalogue.find(r.card_id);
  json out = {{"card_id", r.card_id}, {"dbf_id", 0}, {"name", r.name ? *r.name : (f ? name_in(*f, locale) : r.card_id)},
              {"tech_level", nullptr}};
  if (r.dbf_id) out["dbf_id"] = *r.dbf_id;
  else if (f && f->dbf_id) out["dbf_id"] = *f->dbf_id;
  if (r.tech_level) out["tech_level"] = *r.tech_level;
  else if (f && f->tier) out["tech_level"] = *f->tier;
  return out;
}

}  // namespace

// Works out the lobby's tribes from the minions among `cards`, then uses them to pick both the
// minion pool and the comps that can be played. Ids that are unknown or not minions contribute
// nothing. With no tribe found, pool and comps stay empty, while the anomaly and hero parts are
// still filled in.
json lobby_answer(ServiceContext& ctx, const std::vector<std::string>& cards, const std::string& hero,
                  std::optional<std::uint32_t> anomaly, const std::string& locale) {
  std::vector<std::string> tribes;
  for (const auto& id : cards) {
    const auto* f = ctx.catalogue.find(id);
    if (!f || f->type != "minion") continue;
    for (const auto& t : f->tribes) {
      // A minion of "all" tribes says nothing about which ones are in the lobby, so that key is
      // not collected. The rest keep the order in which they are first seen, without duplicates.
      if (t != "all" && std::find(tribes.begin(), tribes.end(), t) == tribes.end()) tribes.push_back(t);
    }
  }
  auto in_lobby = [&](const std::string& t) { return std::find(tribes.begin(), tribes.end(), t) != tribes.end(); };

  json pool = json::object();
  // Minions without a tribe fit any lobby, so without this test they would be listed as the pool
  // of a lobby about which nothing is known.
  if (!tribes.empty()) {
    for (const auto& f : ctx.catalogue.cards) {
      if (f.type != "minion" || !f.pool || !f.tier) continue;
      bool fits = f.tribes.empty() || std::any_of(f.tribes.begin(), f.tribes.end(), [&](const std::string& t) {
                    return t == "all" || in_lobby(t);
                  });
      if (!fits) continue;
      // Grouped by tier, with the tier as a string because JSON object keys are strings. The first
      // minion of a tier finds a null value there, which push_back turns into an array.
      pool[std::to_string(*f.tier)].push_back(
          json{{"card_id", f.card_id}, {"dbf_id", f.dbf_id.value_or(0)}, {"name", name_in(f, locale)}, {"tribes", f.tribes}});
    }
  }

  struct Ranked {
    const Comp* comp;
    std::optional<double> avg;
    json summary;
  };
  std::vector<Ranked> ranked;
  if (!tribes.empty()) {
    // Pointers into ctx.comps.list, which must not change while they are in use; `slugs` holds the
    // same comps for the counter queries.
    std::vector<const Comp*> fitting;
    std::vector<std::string> slugs;
    for (const auto& c : ctx.comps.list) {
      // A comp that requires no tribes passes, since all_of is true for an empty list.
      if (!std::all_of(c.required_tribes.begin(), c.required_tribes.end(), in_lobby)) continue;
      fitting.push_back(&c);
      slugs.push_back(c.slug);
    }
    auto measured = ctx.counters.comp_stats(slugs);
    std::map<std::string, Counter> with_hero;
    if (!hero.empty()) with_hero = ctx.counters.comp_stats_for_hero(hero, slugs);
    for (const Comp* cp : fitting) {
      const Comp& c = *cp;
      json s = {{"slug", c.slug}, {"name", c.name}, {"required_tribes", c.required_tribes}, {"power_level", c.power_level}};
      std::optional<double> avg;
      if (auto it = measured.find(c.slug); it != measured.end()) {
        const auto& k = it->second;
        // The count goes out even below the threshold; only the averages and rates wait for
        // enough().
        s["games"] = k.games;
        if (enough(ctx, k.games)) {
          avg = average(ctx, k);
          s["avg_placement"] = *avg;
          s["first_place_rate"] = round_to(static_cast<double>(k.firsts) / k.games, 3);
          s["top4_rate"] = round_to(static_cast<double>(k.top4s) / k.games, 3);
        }
      }
      // The figures with this hero have their own threshold: a comp may have enough games overall
      // and too few with the hero, and then has no "hero" entry.
      if (auto it = with_hero.find(c.slug); it != with_hero.end() && enough(ctx, it->second.games)) {
        s["hero"] = json{{"avg_placement", *average(ctx, it->second)}, {"games", it->second.games}};
      }
      ranked.push_back({&c, avg, std::move(s)});
    }
    // Measured comps first, best average first; the rest keep the file's order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      // A comp with an average goes before one without. Two comps without one compare as equal,
      // because the next line then yields false, and the stable sort leaves them in place. A lower
      // placement is better, so 3.9 comes before 4.2.
      if (a.avg.has_value() != b.avg.has_value()) return a.avg.has_value();
      return a.avg && *a.avg < *b.avg;
    });
  }
  json viable = json::array();
  for (auto& r : ranked) viable.push_back(std::move(r.summary));

  json out = {{"tribes", tribes}, {"pool", pool}, {"comps", {{"viable", viable}}}};
  if (anomaly) {
    const auto* f = ctx.catalogue.find_dbf(*anomaly);
    // A number that belongs to another type of card, or to none, is dropped without an error.
    if (f && f->type == "anomaly") {
      out["anomaly"] = json{{"name", name_in(*f, locale)}};
      if (!f->text.empty()) out["anomaly"]["text"] = f->text;
    }
  }
  if (!hero.empty()) out["hero"] = json{{"name", card_name(ctx, hero, locale)}};
  return out;
}

// Reads the counters for all offered heroes in one go, then builds one entry per hero in the order
// asked. A hero without enough games still gets its entry, with null stats, its game count and no
// best comps.
json hero_picks_answer(ServiceContext& ctx, const std::vector<std::string>& heroes, const std::string& locale) {
  auto counters = ctx.counters.hero_stats(heroes);
  std::vector<std::string> all_slugs;
  for (const auto& c : ctx.comps.list) all_slugs.push_back(c.slug);
  // Asks for every hero with every known comp at once, so the loop below makes no further queries.
  auto with_comps = ctx.counters.comp_stats_for_heroes(heroes, all_slugs);
  json list = json::array();
  for (const auto& id : heroes) {
    json h = {{"card_id", id},      {"name", card_name(ctx, id, locale)}, {"stats", nullptr},
              {"games", 0},         {"best_comps", json::array()}};
    // Counters are looked up under the base hero, so a skin shows its base hero's figures, while
    // card_id in the answer stays the id that was asked for.
    auto it = counters.find(std::string(kvn_parser::base_hero(id)));
    if (it != counters.end()) h["games"] = it->second.games;
    if (it != counters.end() && enough(ctx, it->second.games)) {
      const auto& k = it->second;
      h["stats"] = json{{"avg_placement", *average(ctx, k)},
                        {"top1_rate", round_to(static_cast<double>(k.firsts) / k.games, 3)},
                        {"top4_rate", round_to(static_cast<double>(k.top4s) / k.games, 3)},
                        {"games", k.games}};
      std::vector<std::pair<double, const Comp*>> best;
      // Indexing creates an empty entry for a hero without rows, and the loop then does nothing.
      for (const auto& [slug, c] : with_comps[std::string(kvn_parser::base_hero(id))]) {
        const Comp* comp = ctx.comps.find(slug);
        // Rows whose slug is not among the loaded comps are skipped, as there would be no name to
        // show.
        if (comp && enough(ctx, c.games)) best.emplace_back(*average(ctx, c), comp);
      }
      // Lowest average placement first; at most three are listed below.
      std::stable_sort(best.begin(), best.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 0; i < best.size() && i < 3; ++i) {
        h["best_comps"].push_back(
            json{{"slug", best[i].second->slug}, {"name", best[i].second->name}, {"avg_placement", best[i].first}});
      }
    }
    list.push_back(std::move(h));
  }
  return json{{"heroes", std::move(list)}, {"min_games", min_games(ctx)}};
}

// Trinkets are measured in offers rather than games: "data_points" counts how often one was
// offered, and the pick rate is the share of those offers that were taken.
json trinket_picks_answer(ServiceContext& ctx, const std::vector<std::string>& trinkets, const std::string& locale) {
  auto counters = ctx.counters.trinket_stats(trinkets);
  json list = json::array();
  for (const auto& id : trinkets) {
    json t = {{"card_id", id}, {"name", card_name(ctx, id, locale)}, {"stats", nullptr}, {"data_points", 0}};
    auto it = counters.find(id);
    if (it != counters.end()) t["data_points"] = it->second.offered;
    if (it != counters.end() && enough(ctx, it->second.offered)) {
      const auto& k = it->second;
      json s = {{"pick_rate", round_to(static_cast<double>(k.picked) / k.offered, 3)}, {"data_points", k.offered}};
      // The average covers only games where the trinket was picked, so that count must pass the
      // threshold by itself. With a threshold of 100, 400 offers and 50 picks give a pick rate of
      // 0.125 and a null average.
      s["avg_placement"] = enough(ctx, k.picked_games)
                               ? json(round_to(static_cast<double>(k.picked_placement_sum) / k.picked_games, 2))
                               : json(nullptr);
      t["stats"] = std::move(s);
    }
    list.push_back(std::move(t));
  }
  return json{{"trinkets", std::move(list)}, {"min_games", min_games(ctx)}};
}

// An unknown slug gives nullopt, so the caller can tell it from a known comp whose "stats" are
// null for lack of games.
std::optional<json> comp_answer(ServiceContext& ctx, const std::string& slug, const std::string& locale) {
  const Comp* c = ctx.comps.find(slug);
  if (!c) return std::nullopt;
  json core = json::array(), addons = json::array(), tips = json::array();
  for (const auto& r : c->core_cards) core.push_back(comp_card(ctx, r, locale));
  for (const auto& r : c->addon_cards) addons.push_back(comp_card(ctx, r, locale));
  for (const auto& t : c->tips) {
    json j = {{"tip", t.tip}};
    if (t.when_to_commit) j["when_to_commit"] = *t.when_to_commit;
    if (t.author) j["author"] = *t.author;
    tips.push_back(std::move(j));
  }
  json out = {{"name", c->name},   {"power_level", c->power_level}, {"stats", nullptr},
              {"core_cards", core}, {"addon_cards", addons},        {"tips", tips}};
  auto measured = ctx.counters.comp_stats({slug});
  if (auto it = measured.find(slug); it != measured.end() && enough(ctx, it->second.games)) {
    const auto& k = it->second;
    out["stats"] = json{{"avg_placement", *average(ctx, k)},
                        {"first_place_rate", round_to(static_cast<double>(k.firsts) / k.games, 3)},
                        {"top4_rate", round_to(static_cast<double>(k.top4s) / k.games, 3)},
                        {"games", k.games}};
  }
  return out;
}

// An unknown card, one without counters and one with too few games all give the same null stats.
// The counters are keyed by card id, so the number is translated through the catalogue first.
json card_stats_answer(ServiceContext& ctx, std::uint32_t dbf) {
  const auto* f = ctx.catalogue.find_dbf(dbf);
  if (!f) return json{{"stats", nullptr}};
  auto c = ctx.counters.card_stats(f->card_id);
  if (!c || !enough(ctx, c->games)) return json{{"stats", nullptr}};
  return json{{"stats", {{"avg_placement", *average(ctx, *c)}, {"data_points", c->games}}}};
}

}  // namespace kvn_service
