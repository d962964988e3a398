/*
 * Checks how SetupConfigPayload::from_json reads the setup page's payload from a json::Value.
 * Seven keys are required, the other eight default to empty or false, and values are kept exactly
 * as sent. Each fault yields a fixed message, and faults are reported in a set order. page_value
 * turns text into a tree through nlohmann, while the duplicate-key test reads its text with
 * json::parse instead. read_error returns the message of whatever from_json throws, or "read" when
 * it succeeds. The last test runs the same reader through CommandContext::record to show the
 * prefix added when the payload is a command argument.
 */
#include <gtest/gtest.h>

#include "support/recording_application.h"

#include "common/json_record.h"
#include "host/app_state.h"
#include "host/command_table.h"
#include "setup_config/setup_payload.h"

namespace veltrin {
namespace {

// The page's arguments arrive as a tree without text positions.
json::Value page_value(const char* text) {
    return json::Value::from_nlohmann(ordered_json::parse(text));
}

// Success and failure are folded into one string, so each case compares a single value.
std::string read_error(const json::Value& value) {
    try {
        SetupConfigPayload::from_json(value);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "read";
}

// Exactly the seven required keys. The padded provider and the blank password show that the reader
// neither trims nor blanks anything.
constexpr const char* kRequiredOnly =
    R"({"provider_type": " OpenAI ", "model": "", "auth_mode": "api_key", "api_key": "k",
        "workspace_path": "/w", "password_enabled": false, "password": "   "})";

TEST(SetupPayload, RequiredKeysAloneAreEnoughAndValuesArriveAsSent) {
    const SetupConfigPayload p = SetupConfigPayload::from_json(page_value(kRequiredOnly));
    EXPECT_EQ(p.provider_type, " OpenAI ");
    EXPECT_EQ(p.model, "");
    EXPECT_EQ(p.auth_mode, "api_key");
    EXPECT_EQ(p.api_key, "k");
    EXPECT_EQ(p.workspace_path, "/w");
    EXPECT_FALSE(p.password_enabled);
    EXPECT_EQ(p.password, "   ");
    EXPECT_EQ(p.stt_mode, "");
    EXPECT_EQ(p.stt_whisper_model, "");
    EXPECT_EQ(p.tts_mode, "");
    EXPECT_EQ(p.tts_piper_language, "");
    EXPECT_EQ(p.tts_piper_voice, "");
    EXPECT_FALSE(p.discord_enabled);
    EXPECT_EQ(p.discord_token, "");
    EXPECT_EQ(p.discord_allowed_users, "");
}

// "Provider_type" differs from a real key only in case. It is ignored as unknown rather than
// failing as a non-string provider_type, so key matching is case-sensitive.
TEST(SetupPayload, ReadsAllFifteenFields) {
    const SetupConfigPayload p = SetupConfigPayload::from_json(page_value(R"({
        "provider_type": "groq", "model": "m", "auth_mode": "oauth", "api_key": "", "workspace_path": "/w",
        "password_enabled": true, "password": "pw", "stt_mode": "local", "stt_whisper_model": "base",
        "tts_mode": "browser", "tts_piper_language": "en", "tts_piper_voice": "v", "discord_enabled": true,
        "discord_token": "t", "discord_allowed_users": "1,2", "Provider_type": 5})"));
    EXPECT_TRUE(p.password_enabled);
    EXPECT_EQ(p.stt_mode, "local");
    EXPECT_EQ(p.stt_whisper_model, "base");
    EXPECT_EQ(p.tts_mode, "browser");
    EXPECT_EQ(p.tts_piper_language, "en");
    EXPECT_EQ(p.tts_piper_voice, "v");
    EXPECT_TRUE(p.discord_enabled);
    EXPECT_EQ(p.discord_token, "t");
    EXPECT_EQ(p.discord_allowed_users, "1,2");
}

TEST(SetupPayload, FaultTextsInTheirOrderOfChecks) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A key that differs only in case does not count, so provider_type is still reported missing.
    const Case cases[] = {
        {R"({"Provider_type": "openai", "model": "", "auth_mode": "", "api_key": "", "workspace_path": "",
             "password_enabled": false, "password": ""})",
         "missing field `provider_type`"},
        // Several missing: the first in field order.
        {R"({"password": ""})", "missing field `provider_type`"},
        {R"({"provider_type": "", "model": "", "auth_mode": "", "api_key": "", "workspace_path": ""})",
         "missing field `password_enabled`"},
        // A wrong value is found before any missing field is named.
        {R"({"discord_enabled": null})", "invalid type: null, expected a boolean"},
        {R"({"password_enabled": "false"})", "invalid type: string \"false\", expected a boolean"},
        {R"({"model": 5})", "invalid type: integer `5`, expected a string"},
        // Checked in the byte order of the keys, not in the order sent: api_key before
        // provider_type.
        {R"({"provider_type": 1, "api_key": [], "workspace_path": true})",
         "invalid type: sequence, expected a string"},
        {R"({"tts_mode": 2.5, "stt_mode": false})",
         "invalid type: boolean `false`, expected a string"},
    };
    // Every case must fail, and with exactly its listed text.
    for (const Case& c : cases) {
        EXPECT_EQ(read_error(page_value(c.text)), c.error) << c.text;
    }
    // Any top-level value that is not an object is refused as a whole, whatever its kind, before
    // any field is looked at.
    for (const char* text : {R"("payload")", "7", "true", "[]", "null"}) {
        const std::string error = read_error(page_value(text));
        EXPECT_EQ(error.rfind("invalid type: ", 0), 0u) << text;
        EXPECT_TRUE(error.ends_with(", expected struct SetupConfigPayload")) << error;
    }
    // The full text for null fixes the wording between the two checked ends.
    EXPECT_EQ(read_error(page_value("null")),
              "invalid type: null, expected struct SetupConfigPayload");
}

TEST(SetupPayload, RepeatedFieldFromTextIsRefused) {
    // Two values for one key are refused, and the message only has to start with the
    // duplicate-field text.
    const std::string error = read_error(json::parse(R"({"model": "a", "model": "b"})"));
    EXPECT_EQ(error.rfind("duplicate field `model`", 0), 0u) << error;
}

TEST(SetupPayload, CommandArgumentErrorsWrapTheReaderText) {
    // A real command context, with the same wrapper the save command uses, built over a recording
    // application.
    test_support::RecordingApplication app;
    const auto decode = [&app](const char* args) -> std::string {
        CommandContext call(app, nullptr, "save_setup_config", page_value(args));
        try {
            // record reads the named key from the command's args and hands its value to the
            // payload reader.
            call.record<SetupConfigPayload>("payload");
        } catch (const std::exception& e) {
            return e.what();
        }
        return "read";
    };
    // A missing payload key gives a message that names the command twice: once in the wrapper and
    // once in the inner text.
    EXPECT_EQ(decode(R"({})"),
              "invalid args `payload` for command `save_setup_config`: "
              "command save_setup_config missing required key payload");
    EXPECT_EQ(decode(R"({"payload": {"password_enabled": "no"}})"),
              "invalid args `payload` for command `save_setup_config`: "
              "invalid type: string \"no\", expected a boolean");
    // The reader's own message follows the wrapper unchanged.
    EXPECT_EQ(decode(R"({"payload": 3})"),
              "invalid args `payload` for command `save_setup_config`: "
              "invalid type: integer `3`, expected struct SetupConfigPayload");
}

}  // namespace
}  // namespace veltrin
