/*
 * Runs the voice commands through the launcher's command table, as a host would, and checks each
 * reply's text and the events sent to a recording application. call turns a command and its JSON
 * arguments into "ok <json>" or "err <text>". It blocks on a promise that the reply callback
 * fulfills.
 */
#include <gtest/gtest.h>

#include <future>

#include "host/command_table.h"
#include "shell/launcher_commands.h"
#include "support/recording_application.h"
#include "voice/support/voice_fixture.h"

namespace veltrin {
namespace {

using testing::VoiceTest;
using Lines = std::vector<std::string>;

// The events a command sent, as "name json".
Lines event_lines(const test_support::RecordingApplication& app) {
    Lines out;
    for (const test_support::EmittedEvent& event : app.events())
        out.push_back(event.name + " " + dump(event.payload));
    return out;
}

class VoiceCommandsTest : public VoiceTest {
  protected:
    // "ok <json>" or "err <text>", waiting for an asynchronous reply.
    std::string call(const std::string& command, const std::string& args) {
        // Shared ownership lets the callback keep the promise alive for as long as dispatch holds
        // the callback.
        auto replied = std::make_shared<std::promise<std::string>>();
        auto answer = replied->get_future();
        const bool found = launcher_commands().dispatch(
            app_, nullptr, command, json::Value::from_nlohmann(ordered_json::parse(args)),
            [replied](CommandReply reply) {
                replied->set_value(reply.ok ? "ok " + dump(reply.value) : "err " + reply.error);
            });
        // An unknown command never runs the callback, so its future must not be waited on.
        if (!found)
            return "not found";
        return answer.get();
    }

    test_support::RecordingApplication app_;
};

// A piper file and one .onnx voice are enough for Piper to count as installed, with the voice
// named after the file's stem; with no whisper file, the model is null.
TEST_F(VoiceCommandsTest, StatusAnswersTheRecord) {
    put("piper");
    put("en_US-amy-medium.onnx");
    EXPECT_EQ(call("check_voice_status", "{}"),
              R"(ok {"whisper_installed":false,"piper_installed":true,"whisper_model":null,)"
              R"("piper_voice":"en_US-amy-medium"})");
}

TEST_F(VoiceCommandsTest, InstallSendsProgressEventsAndRejectsWithTheText) {
    EXPECT_EQ(call("install_voice", R"({"payload": {"install_whisper": true, "whisper_model": "",
                                                    "install_piper": true, "piper_voice": ""}})"),
              "err Automatic Whisper binary installation is only supported on Windows. Please "
              "install whisper.cpp manually.");
    // The one progress event is sent before the refusal, as voice-progress with its JSON payload.
    EXPECT_EQ(event_lines(app_),
              Lines{R"(voice-progress {"model_id":"whisper","stage":"downloading_binary",)"
                    R"("progress":0.0,"message":"Downloading Whisper binary..."})"});
}

// Decoding fails before the install begins, so no event is sent and the voice folder is never
// created.
TEST_F(VoiceCommandsTest, PayloadDecodingErrors) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {R"({})",
         "err invalid args `payload` for command `install_voice`: command install_voice "
         "missing required key payload"},
        {R"({"payload": {"install_whisper": false, "whisper_model": "", "install_piper": false}})",
         "err invalid args `payload` for command `install_voice`: missing field `piper_voice`"},
        {R"({"payload": "whisper"})",
         "err invalid args `payload` for command `install_voice`: invalid type: string "
         "\"whisper\", expected struct VoiceInstallPayload"},
        {R"({"payload": {"install_whisper": "yes", "whisper_model": "", "install_piper": false,
                         "piper_voice": ""}})",
         "err invalid args `payload` for command `install_voice`: invalid type: string \"yes\", "
         "expected a boolean"},
    };
    // Streaming args names the row that failed.
    for (const auto& [args, expected] : table)
        EXPECT_EQ(call("install_voice", args), expected) << args;
    EXPECT_EQ(event_lines(app_), Lines{});
    EXPECT_FALSE(std::filesystem::exists(voice_dir()));
}

}  // namespace
}  // namespace veltrin
