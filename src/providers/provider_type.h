#pragma once
// The provider a page payload names. The page sends the type as the user's configuration or its
// own list spells it; every command that looks a provider up, or keys anything on one, reads it
// through this, so " OpenAI " and "openai" are one provider throughout.

#include <string>
#include <string_view>

namespace veltrin {

// A provider type as the page sends it, trimmed and lower-cased.
std::string normalize_provider_type(std::string_view provider_type);

}  // namespace veltrin
