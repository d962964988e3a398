// The pending-update reader on arbitrary text: a record or json::Error, nothing else.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_record.h"
#include "core_control/pending_update_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)veltrin::read_pending_update(text);
    } catch (const veltrin::json::Error&) {
    }
    return 0;
}
