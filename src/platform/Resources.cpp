/*
 * Keeps a list of named data blocks that callers register and look up, guarded by one mutex. The
 * entries are views, so the names and bytes behind them must stay valid for as long as the list or
 * a returned span is used.
 */
#include "platform/Resources.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tvx::platform {

namespace {

std::mutex gMutex;
std::vector<Resource> gResources;

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Folds just the ASCII letters, whatever the locale: 'A' (65) becomes 'a' (97), and other
    // characters must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

void RegisterResources(std::span<const Resource> resources) {
  std::lock_guard lock(gMutex);
  for (const Resource& resource : resources) {
    const auto it = std::find_if(gResources.begin(), gResources.end(),
                                 [&](const Resource& r) { return SameName(r.name, resource.name); });
    if (it != gResources.end()) {
      *it = resource;
    } else {
      // Reached just for a new name, so the list holds no name twice and a lookup's first hit is
      // the sole one.
      gResources.push_back(resource);
    }
  }
}

std::span<const uint8_t> FindResource(std::string_view name) {
  std::lock_guard lock(gMutex);
  const auto it = std::find_if(gResources.begin(), gResources.end(),
                               [&](const Resource& r) { return SameName(r.name, name); });
  if (it == gResources.end()) throw EResNotFound(std::string(name));
  return it->data;
}

}  // namespace tvx::platform
