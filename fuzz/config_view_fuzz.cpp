// The configuration read view on arbitrary text, nesting bound included: it answers a view or
// nothing, and never crashes or overflows the stack.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "setup_config/existing_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto config = veltrin::parse_existing_config(text)) {
        if (const auto provider = veltrin::primary_provider(*config)) {
            (void)veltrin::current_provider_type(*config, *provider);
            (void)veltrin::current_model(*config, *provider);
        }
    }
    return 0;
}
