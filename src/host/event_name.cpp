/*
 * Accepts only a non-empty, well-formed UTF-8 name made of Unicode letters, digits and '-', '/',
 * ':' or '_'.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "host/application.h"

namespace veltrin {

bool is_valid_event_name(std::string_view name) {
    if (name.empty())
        return false;
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    const int32_t length = static_cast<int32_t>(name.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // U8_NEXT yields a negative value for a malformed sequence, so broken UTF-8 fails the
        // name.
        if (c < 0)
            return false;
        if (c == '-' || c == '/' || c == ':' || c == '_')
            continue;
        if (!u_isalnum(c))
            return false;
    }
    return true;
}

}  // namespace veltrin
