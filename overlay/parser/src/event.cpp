#include "kvn_parser/event.hpp"

#include <charconv>
#include <type_traits>

namespace kvn_parser {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void put_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

template <class T>
void put_number(std::string& out, T value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

template <class T>
void put_optional(std::string& out, const std::optional<T>& value) {
  if (value) {
    put_number(out, *value);
  } else {
    out += "null";
  }
}

void put_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    put_string(out, items[i]);
  }
  out += ']';
}

void key(std::string& out, std::string_view name) {
  out += ",\"";
  out += name;
  out += "\":";
}

}  // namespace

std::string_view wire_tag(const Event& event) {
  static constexpr std::string_view tags[] = {
      "game_start",   "anomaly",       "heroes_offered", "hero_picked",
      "choices_offered", "choices_closed", "tech_level", "shop_changed",
      "owned_changed", "counter_changed", "game_over"};
  static_assert(std::size(tags) == std::variant_size_v<Event>);
  return tags[event.index()];
}

std::string to_json(const Event& event) {
  std::string out = "{\"type\":";
  put_string(out, wire_tag(event));
  std::visit(Overload{
                 [&](const GameStart& e) { key(out, "seed"); put_optional(out, e.seed); },
                 [&](const Anomaly& e) { key(out, "dbf_id"); put_number(out, e.dbf_id); },
                 [&](const HeroesOffered& e) { key(out, "card_ids"); put_list(out, e.card_ids); },
                 [&](const HeroPicked& e) { key(out, "card_id"); put_string(out, e.card_id); },
                 [&](const ChoicesOffered& e) {
                   key(out, "kind");
                   put_string(out, e.kind);
                   key(out, "card_ids");
                   put_list(out, e.card_ids);
                 },
                 [&](const ChoicesClosed& e) { key(out, "kind"); put_string(out, e.kind); },
                 [&](const TechLevel& e) { key(out, "level"); put_number(out, unsigned{e.level}); },
                 [&](const ShopChanged& e) { key(out, "card_ids"); put_list(out, e.card_ids); },
                 [&](const OwnedChanged& e) { key(out, "card_ids"); put_list(out, e.card_ids); },
                 [&](const CounterChanged& e) {
                   key(out, "kind");
                   put_string(out, e.kind);
                   key(out, "attack");
                   put_number(out, e.attack);
                   key(out, "health");
                   put_optional(out, e.health);
                 },
                 [&](const GameOver& e) {
                   key(out, "place");
                   if (e.place) {
                     put_number(out, unsigned{*e.place});
                   } else {
                     out += "null";
                   }
                 },
             },
             event);
  out += '}';
  return out;
}

}  // namespace kvn_parser
