#include "cli/Suggest.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tvx::cli {

namespace {

std::string Folded(std::string_view name) {
  const size_t start = std::min(name.find_first_not_of('-'), name.size());
  std::string folded(name.substr(start));
  for (char& c : folded)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// Edits that turn a into b, a swap of two neighbours counting as one.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> Nearest(std::string_view word, std::span<const std::string> known) {
  const std::string typed = Folded(word);
  if (typed.empty()) return std::nullopt;
  // A short word is too easily near anything.
  const size_t allowed = std::min<size_t>(2, typed.size() / 2);
  const std::string* best = nullptr;
  size_t bestDistance = allowed + 1;
  bool tie = false;
  for (const std::string& name : known) {
    const size_t distance = Distance(typed, Folded(name));
    if (distance < bestDistance) {
      best = &name;
      bestDistance = distance;
      tie = false;
    } else if (distance == bestDistance && best != nullptr && *best != name) {
      tie = true;
    }
  }
  if (best != nullptr) {
    if (tie) return std::nullopt;
    return *best;
  }
  if (typed.size() < 2) return std::nullopt;
  const std::string* begun = nullptr;
  for (const std::string& name : known) {
    if (Folded(name).starts_with(typed)) {
      if (begun != nullptr && *begun != name) return std::nullopt;
      begun = &name;
    }
  }
  if (begun == nullptr) return std::nullopt;
  return *begun;
}

std::string WithSuggestion(std::string message, std::string_view word,
                           std::span<const std::string> known) {
  const auto nearest = Nearest(word, known);
  if (!nearest) return message;
  if (!message.empty() && message.back() != '.' && message.back() != '?') message += '.';
  return message + " Meinten Sie " + *nearest + "?";
}

}  // namespace tvx::cli
