/*
 * Hands out the embedded guard program as a view over the bytes between two symbols marking its
 * start and end, plus its argument vector.
 */
#include "platform/group_guard.h"

#include <cstddef>

extern "C" {
extern const char veltrin_group_guard_image_begin[];
extern const char veltrin_group_guard_image_end[];
}

namespace veltrin {

std::string_view group_guard_image() {
    // The size is the distance from the begin symbol to the end symbol, so the view assumes no
    // terminating zero byte.
    return {veltrin_group_guard_image_begin,
            static_cast<size_t>(veltrin_group_guard_image_end - veltrin_group_guard_image_begin)};
}

std::vector<std::string> group_guard_arguments() {
    return {"veltrin-guard"};
}

}  // namespace veltrin
