/*
 * Splits the text at every comma, trims each piece and keeps only the pieces that read as a
 * non-negative decimal number within int64_t, in the order they appear.
 */
#include "setup_config/discord_users.h"

#include <limits>
#include <optional>
#include <string>

#include "common/text.h"

namespace veltrin {

namespace {

std::optional<int64_t> user_id(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty())
        return std::nullopt;
    constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Checks before multiplying whether value*10+digit still fits. With value
        // 922337203685477580, digit 7 passes and digit 8 is refused.
        if (value > (kLargest - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::vector<int64_t> parse_discord_user_ids(std::string_view text) {
    std::vector<int64_t> ids;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // When no comma is left, comma - start stays huge, so substr takes the rest of the text
        // and the last piece is read before the return.
        const std::string piece = trim(text.substr(start, comma - start));
        if (const auto id = user_id(piece))
            ids.push_back(*id);
        if (comma == std::string_view::npos)
            return ids;
        start = comma + 1;
    }
}

}  // namespace veltrin
