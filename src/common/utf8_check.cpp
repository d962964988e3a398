#include "common/utf8_check.h"

#include "common/text.h"

namespace veltrin {

bool is_blank_line(std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && byte != ' ' && (byte < '\t' || byte > '\r'))
            return false;
    }
    return is_blank(bytes);
}

}  // namespace veltrin
