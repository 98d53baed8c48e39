#include "kvn_parser/card_names.hpp"

#include <functional>
#include <unordered_set>

#include "board/power_line.hpp"
#include "text_search.hpp"
#include "utf8.hpp"

namespace kvn_parser {
namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

constexpr std::string_view kOpen = "[entityName=";

}  // namespace

struct CardNameLearner::Impl {
  std::unordered_set<std::string, TextHash, std::equal_to<>> known;
  std::vector<CardName> learnt;

  void reference(std::string_view at) {
    board::EntityRef ref;
    std::string_view name;
    if (!board::read_bracketed_ref(at, ref, name)) return;
    std::string_view card = ref.card_id;
    if (card.empty() || name.empty() || known.find(card) != known.end() || !utf8::is_ascii(card)) return;
    // A hidden card; the game also writes "UNKNOWN ENTITY [cardType=INVALID]".
    if (name.starts_with("UNKNOWN ENTITY")) return;
    if (!utf8::is_ascii(name) && !utf8::is_valid(name)) return;
    known.emplace(card);
    learnt.push_back({std::string(card), std::string(name)});
  }
};

CardNameLearner::CardNameLearner() : impl_(std::make_unique<Impl>()) {}
CardNameLearner::CardNameLearner(CardNameLearner&&) noexcept = default;
CardNameLearner& CardNameLearner::operator=(CardNameLearner&&) noexcept = default;
CardNameLearner::~CardNameLearner() = default;

void CardNameLearner::feed_line(std::string_view line) {
  static constexpr std::string_view kCard = " cardId=";
  // The game's two streams name the same entities: the task list's alone is
  // enough, and half the lines are spared.
  line = board::power_task_text(line);
  for (std::size_t at = text::find(line, kOpen); at != text::npos; at = text::find(line, kOpen, at + kOpen.size())) {
    // Most references name a card learnt already: its id alone settles it.
    const std::size_t card_at = text::find(line, kCard, at + kOpen.size());
    if (card_at == text::npos) return;
    std::string_view card = line.substr(card_at + kCard.size());
    card = card.substr(0, card.find_first_of(" ]\r\n"));
    if (!card.empty() && impl_->known.find(card) != impl_->known.end()) continue;
    impl_->reference(line.substr(at));
  }
}

std::vector<CardName> CardNameLearner::take_learnt() {
  std::vector<CardName> out;
  out.swap(impl_->learnt);
  return out;
}

std::size_t CardNameLearner::size() const { return impl_->known.size(); }

}  // namespace kvn_parser
