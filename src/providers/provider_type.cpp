/*
 * Trims the provider type first, then lower-cases it, using the shared text helpers.
 */
#include "providers/provider_type.h"

#include "common/text.h"

namespace veltrin {

std::string normalize_provider_type(std::string_view provider_type) {
    return to_lower(trim(provider_type));
}

}  // namespace veltrin
