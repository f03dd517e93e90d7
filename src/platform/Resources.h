#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tvx::platform {

// A named block of data built into the program (RCDATA).
struct Resource {
  std::string_view name;
  std::span<const uint8_t> data;
};

// The resource-not-found error of the platform.
class EResNotFound : public std::runtime_error {
 public:
  explicit EResNotFound(const std::string& name)
      : std::runtime_error("Ressource " + name + " wurde nicht gefunden") {}
};

// The program registers the resources it carries at start (tests register their own); later
// registrations of a name replace earlier ones.
void RegisterResources(std::span<const Resource> resources);
// The resource of that name, the letter case ignored; throws EResNotFound when there is none.
std::span<const uint8_t> FindResource(std::string_view name);

}  // namespace tvx::platform
