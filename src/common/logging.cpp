/*
 * Builds the process's single spdlog logger and picks its level from SPDLOG_LEVEL. install reads
 * NO_COLOR and SPDLOG_LEVEL and passes the latter to parse_filter. parse_filter splits the text on
 * commas and uses parse_level, valid_target and covers_us to choose the level for the target
 * `veltrin_launcher`. The logger is then made spdlog's default, so later logging goes through it.
 * flush writes out whatever the logger and the C standard streams still hold.
 */
#include "common/logging.h"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>

#include "common/text.h"

namespace veltrin::logging {

namespace {

// The same string serves as the logger's name and as the target that filter directives are matched
// against.
constexpr std::string_view kTarget = "veltrin_launcher";

// Matching is trimmed and case-insensitive, so " Debug " gives debug. Any other word, "warning"
// included, gives none.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    const std::string level = to_lower(trim(text));
    if (level == "trace")
        return spdlog::level::trace;
    if (level == "debug")
        return spdlog::level::debug;
    if (level == "info")
        return spdlog::level::info;
    if (level == "warn")
        return spdlog::level::warn;
    if (level == "error")
        return spdlog::level::err;
    if (level == "off")
        return spdlog::level::off;
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    if (target.empty())
        return false;
    for (char c : target) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// A target covers ours when it is ours or a path prefix of it.
bool covers_us(std::string_view target) {
    if (!kTarget.starts_with(target))
        return false;
    // A match counts only up to a "::" boundary. "veltrin" is rejected because "_launcher" follows
    // it, so with this target only the full name itself covers.
    return target.size() == kTarget.size() || kTarget.substr(target.size()).starts_with("::");
}

}  // namespace

std::optional<spdlog::level::level_enum> parse_filter(std::string_view text) {
    if (trim(text).empty())
        return std::nullopt;
    // `bare` keeps the last plain level. `best` keeps the level of the longest covering target,
    // and because the comparison is >=, a later directive wins a tie.
    std::optional<spdlog::level::level_enum> bare;
    std::optional<spdlog::level::level_enum> best;
    size_t best_length = 0;
    size_t start = 0;
    // Using <= lets the text after a final comma be read as an empty piece and skipped. The loop
    // ends once start moves past the end.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        const std::string directive = trim(text.substr(start, comma - start));
        start = comma + 1;
        if (directive.empty())
            continue;
        const size_t equals = directive.find('=');
        if (equals == std::string::npos) {
            if (auto level = parse_level(directive)) {
                bare = level;
            } else if (valid_target(directive)) {
                // A target alone enables everything for it.
                if (covers_us(directive) && directive.size() >= best_length) {
                    best = spdlog::level::trace;
                    best_length = directive.size();
                }
            } else {
                // A word that is neither a level nor a target makes the whole filter fail, not
                // just this directive.
                return std::nullopt;
            }
            continue;
        }
        const std::string target = trim(std::string_view(directive).substr(0, equals));
        const auto level = parse_level(std::string_view(directive).substr(equals + 1));
        // An empty target, as in "=debug", or an unknown level makes the whole filter fail.
        if (!level || !valid_target(target))
            return std::nullopt;
        if (covers_us(target) && target.size() >= best_length) {
            best = level;
            best_length = target.size();
        }
    }
    // Example: "warn,veltrin_launcher=debug" gives debug, "warn,other=debug" gives warn, and
    // "other=debug" gives off.
    if (best)
        return best;
    if (bare)
        return bare;
    // Directives only for other targets leave ours off.
    return spdlog::level::off;
}

bool install() {
    try {
        const char* no_color = std::getenv("NO_COLOR");
        // Colour is turned off only when NO_COLOR is set to a non-empty value.
        const bool colour = no_color == nullptr || *no_color == '\0';
        auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
            colour ? spdlog::color_mode::always : spdlog::color_mode::never);
        auto logger = std::make_shared<spdlog::logger>(std::string(kTarget), sink);
        const char* filter = std::getenv("SPDLOG_LEVEL");
        logger->set_level(
            parse_filter(filter != nullptr ? filter : "").value_or(spdlog::level::info));
        logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
        // Flushing at the lowest level writes each line out as soon as it is logged.
        logger->flush_on(spdlog::level::trace);
        spdlog::set_default_logger(logger);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void flush() {
    if (auto logger = spdlog::default_logger())
        logger->flush();
    // The C streams are flushed too, because _exit does not flush them.
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace veltrin::logging
