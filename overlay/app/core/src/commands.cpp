/*
 * Answers calls that arrive by command name. handle_command looks the name up in a static table,
 * wraps the call in Args and runs the handler, which replies through the call's responder; names
 * not in the table go on to handle_history_command. The getters of Args throw ArgError on a
 * missing or mistyped value, and handle_command turns that into a rejection. Handlers therefore
 * read their arguments before they change state or reply, an order new handlers need to keep.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include "kvn_overlay/app.hpp"
#include "kvn_overlay/appearance.hpp"
#include "kvn_overlay/card_art.hpp"
#include "kvn_overlay/card_names.hpp"
#include "kvn_overlay/game_folder.hpp"
#include "kvn_overlay/game_state.hpp"
#include "kvn_overlay/history_commands.hpp"
#include "kvn_overlay/log_setup.hpp"
#include "kvn_overlay/settings.hpp"
#include "kvn_overlay/token.hpp"
#include "kvn_overlay/windows.hpp"

namespace kvn {

using kvn_shell::Invocation;
using kvn_shell::Json;

namespace {

// Not derived from std::exception, so only a catch that names it, as in handle_command, or a
// catch-all stops it.
struct ArgError {
  std::string text;
};

// Typed reading of one call's JSON arguments. It keeps a reference to the call, so it must not
// outlive it; work that goes on after the handler needs values copied out.
class Args {
 public:
  explicit Args(const Invocation& call) : call_(call) {}

  // A key that is present but null passes here; the caller's type check then rejects it.
  const Json& required(const char* key, const char* expected) const {
    if (!call_.args.is_object() || !call_.args.contains(key))
      throw ArgError{fail(key, std::string("missing required key, expected ") + expected)};
    return call_.args.at(key);
  }
  std::string string(const char* key) const {
    const Json& v = required(key, "a string");
    if (!v.is_string()) throw ArgError{fail(key, "invalid type " + type_of(v) + ", expected a string")};
    return v.get<std::string>();
  }
  // Whole numbers pass too and are converted, so 1 and 1.0 read the same.
  double number(const char* key) const {
    const Json& v = required(key, "a number");
    if (!v.is_number()) throw ArgError{fail(key, "invalid type " + type_of(v) + ", expected a number")};
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw ArgError{fail(key, "invalid value " + std::to_string(d) + ", expected a finite number")};
    return d;
  }
  bool has(const char* key) const { return call_.args.is_object() && call_.args.contains(key); }
  bool boolean(const char* key) const {
    const Json& v = required(key, "a boolean");
    if (!v.is_boolean()) throw ArgError{fail(key, "invalid type " + type_of(v) + ", expected a boolean")};
    return v.get<bool>();
  }
  // The JSON library stores an integer as signed or unsigned depending on how it was made, so both
  // forms are tested. 4294967295 passes; 4294967296 and -1 are invalid values, while 1.0 is an
  // invalid type because it is stored as floating point.
  std::uint32_t u32(const char* key) const {
    const Json& v = required(key, "an unsigned 32-bit integer");
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
      return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
        v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
      return static_cast<std::uint32_t>(v.get<std::int64_t>());
    // True for signed and unsigned integers alike, so what reaches this point is a whole number
    // out of range.
    if (v.is_number_integer())
      throw ArgError{fail(key, "invalid value " + v.dump() + ", expected an unsigned 32-bit integer")};
    throw ArgError{fail(key, "invalid type " + type_of(v) + ", expected an unsigned 32-bit integer")};
  }
  // A missing key and an explicit null both give nullopt; a value of another type is still an
  // error, not an absence.
  std::optional<std::string> optional_string(const char* key) const {
    if (!call_.args.is_object() || !call_.args.contains(key)) return std::nullopt;
    const Json& v = call_.args.at(key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw ArgError{fail(key, "invalid type " + type_of(v) + ", expected a string or null")};
    return v.get<std::string>();
  }

 private:
  static std::string type_of(const Json& v) {
    // Tested before is_number, which is true for floating point as well.
    if (v.is_number_float()) return "floating point `" + v.dump() + "`";
    if (v.is_number()) return "integer `" + v.dump() + "`";
    if (v.is_string()) return "string " + v.dump();
    return std::string(v.type_name());
  }
  // For example: invalid args `games` for command `set_own_min_games`: missing required key,
  // expected an unsigned 32-bit integer.
  std::string fail(const char* key, const std::string& what) const {
    return "invalid args `" + std::string(key) + "` for command `" + call_.command + "`: " + what;
  }
  const Invocation& call_;
};

// These are the code points with Unicode's White_Space property; zero-width characters such as
// U+200B and U+FEFF are not among them.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence starting at s[i]; length 0 when malformed.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  // Plain char may be signed, in which case comparisons such as c >= 0xF0 would fail for every
  // lead byte.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  len = 0;
  if (c < 0x80) return len = 1, c;
  // The lead byte tells the length. A continuation byte (0x80 to 0xBF) cannot start a sequence and
  // gives 0; a sequence cut off by the end of the text is refused too.
  const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The shift leaves just the lead byte's payload bits. For E3 80 80, n is 3 and the mask 0x0F,
  // giving 3; two rounds of six more bits make 0x3000, the ideographic space.
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  len = n;
  return cp;
}

}  // namespace

// Trims Unicode white space at both ends.
std::string trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    const char32_t c = decode_at(s, start, len);
    // A malformed sequence stops the trimming and stays in the result.
    if (len == 0 || !is_unicode_space(c)) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Steps back over continuation bytes to the lead byte of the last character, but not past
    // start.
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
    std::size_t len;
    const char32_t c = decode_at(s, back, len);
    // The sequence must finish exactly at end. With a space followed by a stray 0x80, back lands
    // on the space, its length of 1 falls short of end, and nothing is cut.
    if (len == 0 || back + len != end || !is_unicode_space(c)) break;
    end = back;
  }
  return std::string(s.substr(start, end - start));
}

// Returns true for a name in the table, even when the call was rejected; otherwise the result is
// that of handle_history_command.
bool handle_command(App& app, const Invocation& call) {
  using Handler = std::function<void(App&, const Invocation&, const Args&)>;
  auto& r = *call.responder;
  // Built once, on the first call, and shared by later ones, so handlers capture nothing from a
  // call and get the app and the call as parameters. The keys are views of string literals, which
  // live as long as the program.
  static const std::unordered_map<std::string_view, Handler> commands = {
      {"get_game_snapshot",
       [](App& a, const Invocation& c, const Args&) { c.responder->resolve(to_json(get_game_snapshot(a))); }},
      {"get_card_names",
       [](App& a, const Invocation& c, const Args&) { c.responder->resolve(card_names::all(a)); }},
      {"get_settings",
       [](App& a, const Invocation& c, const Args&) {
         c.responder->resolve(settings::to_json(settings::get_settings(a)));
       }},
      {"set_settings",
       [](App& a, const Invocation& c, const Args& args) {
         // Both numbers are read before anything is stored, so a bad fontScale leaves the opacity
         // unchanged as well.
         const double opacity = args.number("opacity");
         const double font_scale = args.number("fontScale");
         settings::set_settings(a, opacity, font_scale);
         // Gets no value of its own, so it has to follow the store.
         apply_window_opacity(a);
         c.responder->resolve(nullptr);
       }},
      {"set_own_min_games",
       [](App& a, const Invocation& c, const Args& args) {
         settings::set_own_min_games(a, args.u32("games"));
         c.responder->resolve(nullptr);
       }},
      {"get_sync_config",
       [](App& a, const Invocation& c, const Args&) {
         c.responder->resolve(settings::to_json(settings::get_sync_config(a)));
       }},
      {"set_sync_enabled",
       [](App& a, const Invocation& c, const Args& args) {
         settings::set_sync_enabled(a, args.boolean("enabled"));
         c.responder->resolve(nullptr);
       }},
      {"set_overlay_token",
       [](App& a, const Invocation& c, const Args& args) {
         std::string token = trim_unicode(args.string("token"));
         // Checked after trimming, so a token of nothing but white space is reported as empty, not
         // invalid.
         if (token.empty()) return c.responder->reject("empty token");
         if (!valid_token(token)) return c.responder->reject("invalid token");
         // false: the service could not be reached to check it first.
         const bool checked = !args.has("checked") || args.boolean("checked");
         // A call without the "checked" key counts as checked.
         settings::store_token(a, std::move(token), checked);
         (void)a.emit("kvn://connected", nullptr);
         c.responder->resolve(nullptr);
       }},
      {"set_service_url",
       [](App& a, const Invocation& c, const Args& args) {
         std::string url = trim_unicode(args.string("url"));
         // A blank address is no error: it clears the stored one.
         if (url.empty()) {
           settings::set_service_url(a, std::nullopt);
           return c.responder->resolve(nullptr);
         }
         // Only the normalised form is stored; an address that cannot be normalised leaves the
         // stored one in place.
         auto normal = settings::normalise_service_url(url);
         if (!normal) return c.responder->reject("invalid service url");
         settings::set_service_url(a, std::move(normal));
         c.responder->resolve(nullptr);
       }},
      {"reset_frame",
       [](App& a, const Invocation& c, const Args&) {
         // Acts on the window the call came from; if that is gone, the call still succeeds.
         if (auto w = a.get_window(c.window_label)) settings::reset_frame(a, *w);
         c.responder->resolve(nullptr);
       }},
      {"begin_hero_pick_layout",
       [](App& a, const Invocation& c, const Args&) {
         if (auto w = a.get_window(c.window_label)) settings::begin_hero_pick_layout(a, *w);
         c.responder->resolve(nullptr);
       }},
      {"end_hero_pick_layout",
       [](App& a, const Invocation& c, const Args&) {
         // Answers the frame it restores: the document lays out for it until the
         // window is there, instead of measuring the banner.
         auto w = a.get_window(c.window_label);
         if (!w) return c.responder->resolve(nullptr);
         auto size = settings::end_hero_pick_layout(a, *w);
         c.responder->resolve(kvn_shell::Json{{"width", size.width}, {"height", size.height}});
       }},
      {"open_comp_window",
       [](App& a, const Invocation& c, const Args& args) {
         if (auto err = open_comp_window(a, args.string("slug"))) return c.responder->reject(err->message);
         c.responder->resolve(nullptr);
       }},
      {"open_pool_window",
       [](App& a, const Invocation& c, const Args&) {
         if (auto err = open_pool_window(a)) return c.responder->reject(err->message);
         c.responder->resolve(nullptr);
       }},
      {"close_overlay_window",
       [](App& a, const Invocation& c, const Args&) {
         close_overlay_window(a, c.window_label);
         c.responder->resolve(nullptr);
       }},
      {"open_account",
       [](App& a, const Invocation& c, const Args&) {
         // The service address is read from the settings on each call, so a changed one counts
         // from the next click on.
         if (auto err = a.open_url(web_origins(settings::get_settings(a).service_url).service_base + "/account")) return c.responder->reject(err->message);
         c.responder->resolve(nullptr);
       }},
      {"open_live_lobby",
       [](App& a, const Invocation& c, const Args&) {
         if (auto err = a.open_url(web_origins(settings::get_settings(a).service_url).service_base + "/lobby/live"))
           return c.responder->reject(err->message);
         c.responder->resolve(nullptr);
       }},
      {"quit_app",
       [](App& a, const Invocation& c, const Args&) {
         a.exit(0);
         c.responder->resolve(nullptr);
       }},
      {"get_log_status",
       [](App& a, const Invocation& c, const Args&) {
         c.responder->resolve(log_setup::status_json(log_setup::search_places(a)));
       }},
      {"enable_logging",
       [](App& a, const Invocation& c, const Args&) {
         // The responder is handed over and no reply is given here; a resolve after this line
         // could answer the call twice.
         log_setup::enable_logging(log_setup::search_places(a), *c.responder);
       }},
      {"set_game_folder",
       [](App& a, const Invocation& c, const Args& args) {
         game_folder::set(a, args.optional_string("path"), *c.responder);
       }},
      {"choose_game_folder",
       [](App& a, const Invocation& c, const Args&) { game_folder::choose(a, c.responder); }},
      {"card_art_path",
       [](App& a, const Invocation& c, const Args& args) {
         std::string card_id = args.string("cardId");
         const std::uint32_t dbf_id = args.u32("dbfId");
         auto proxy = args.optional_string("proxyUrl");
         // The callback captures the responder itself, not the call or Args, so it can still reply
         // once this handler has returned.
         card_art_path(a, std::move(card_id), dbf_id, std::move(proxy),
                       [responder = c.responder](bool ok, std::string text) {
                         if (ok) responder->resolve(std::move(text));
                         else responder->reject(std::move(text));
                       });
       }},
  };
  auto it = commands.find(call.command);
  if (it == commands.end()) return handle_history_command(app, call);
  try {
    // Only ArgError is turned into a rejection; other exceptions pass on to the caller.
    it->second(app, call, Args(call));
  } catch (const ArgError& e) {
    r.reject(e.text);
  }
  return true;
}

}  // namespace kvn
