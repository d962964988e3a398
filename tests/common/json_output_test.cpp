/*
 * Checks how records reach JSON text: single-precision floats print in their shortest form,
 * invalid UTF-8 in a path turns into the replacement character, and object keys follow the fields'
 * order.
 */
#include <gtest/gtest.h>

#include "common/json_format.h"
#include "common/text.h"
#include "host/app_state.h"

namespace veltrin {
namespace {

TEST(JsonOutput, SinglePrecisionFloatsPrintShort) {
    const std::pair<float, std::string> cases[] = {
        {0.3f, "0.3"}, {0.95f, "0.95"}, {1.0f, "1.0"},
        {0.0f, "0.0"}, {0.05f, "0.05"}, {0.65f, "0.65"},
    };
    for (const auto& [value, expected] : cases) {
        // Widened to double, 0.3f would print as 0.30000001192092896; json_f32 keeps it at "0.3".
        EXPECT_EQ(dump(ordered_json(json_f32(value))), expected);
    }
}

TEST(JsonOutput, InvalidUtf8InAPathReachesJsonAsReplacement) {
    AgentStatus status{false, std::nullopt, path_to_text("/opt/v\xFE/veltrin"),
                       "/home/u/.veltrin/config.toml"};
    // The byte \xFE is not valid UTF-8 and becomes U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(dump(status.to_json()), R"({"running":false,"pid":null,"veltrin_path":"/opt/v)"
                                      "\xEF\xBF\xBD"
                                      R"(/veltrin","config_path":"/home/u/.veltrin/config.toml"})");
    // Even text that skipped the conversion cannot make serialisation throw.
    EXPECT_NO_THROW(dump(ordered_json("raw\xFF")));
}

TEST(JsonOutput, KeysKeepFieldOrder) {
    const LogEntry entry{"23:59:59", "warn", "zeta"};
    // Alphabetical order would put "level" first; the output follows the struct's field order
    // instead.
    EXPECT_EQ(dump(entry.to_json()), R"({"timestamp":"23:59:59","level":"warn","message":"zeta"})");
}

}  // namespace
}  // namespace veltrin
