/*
 * Checks what check_voice_status reports for different contents of the voice folder, and where
 * that folder lives. The table-driven test empties the folder, lets each case create entries
 * through the VoiceTest fixture, then compares the JSON dump of the status with an exact string.
 * The cases fix which entries count as installed programs, how model and voice ids are cut from
 * file names, and which model wins when there are several.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/paths.h"
#include "voice/support/voice_fixture.h"
#include "voice/voice_status.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::VoiceTest;

class VoiceStatusTest : public VoiceTest {};

TEST_F(VoiceStatusTest, FollowsTheFolderRules) {
    // Each case pairs a label printed on failure, a setup step run against the fixture, and the
    // exact JSON expected.
    struct Case {
        const char* what;
        std::function<void(VoiceStatusTest&)> arrange;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"no voice folder", [](VoiceStatusTest&) {},
         R"({"whisper_installed":false,"piper_installed":false,"whisper_model":null,"piper_voice":null})"},
        {"models without the programs are not listed",
         [](VoiceStatusTest& t) {
             // With no program entry beside them, these files leave both ids null.
             t.put("ggml-base.bin");
             t.put("en_US-amy-medium.onnx");
         },
         R"({"whisper_installed":false,"piper_installed":false,"whisper_model":null,"piper_voice":null})"},
        {"programs without models",
         [](VoiceStatusTest& t) {
             t.put("whisper");
             t.put("piper");
             t.put("en_US-amy-medium.onnx.json");
             // A settings file and a ".part" download are not taken as models, so both ids stay
             // null.
             t.put("ggml-base.bin.part");
         },
         R"({"whisper_installed":true,"piper_installed":true,"whisper_model":null,"piper_voice":null})"},
        {"a folder counts as the program, a dangling link does not",
         [](VoiceStatusTest& t) {
             fs::create_directories(t.voice_dir() / "whisper");
             // A directory named whisper counts as installed. A symlink whose target is missing
             // does not count for piper, so the thorsten voice is not reported either.
             fs::create_symlink("nowhere", t.voice_dir() / "piper");
             t.put("ggml-tiny.bin");
             t.put("de_DE-thorsten-medium.onnx");
         },
         R"({"whisper_installed":true,"piper_installed":false,"whisper_model":"tiny","piper_voice":null})"},
        {"the voice beside its settings file",
         [](VoiceStatusTest& t) {
             t.put("piper");
             t.put("en_US-libritts-high.onnx.json");
             t.put("en_US-libritts-high.onnx");
         },
         R"({"whisper_installed":false,"piper_installed":true,"whisper_model":null,"piper_voice":"en_US-libritts-high"})"},
        {"repeated prefixes and suffixes are all stripped; bare names give empty ids",
         [](VoiceStatusTest& t) {
             t.put("whisper");
             t.put("piper");
             // The prefix and suffix are removed repeatedly, so "ggml-ggml-small.bin.bin" gives
             // "small" and ".onnx" gives the empty id "".
             t.put("ggml-ggml-small.bin.bin");
             t.put(".onnx");
         },
         R"({"whisper_installed":true,"piper_installed":true,"whisper_model":"small","piper_voice":""})"},
        {"the bare prefix and suffix give an empty model id",
         [](VoiceStatusTest& t) {
             t.put("whisper");
             t.put("ggml-.bin");
         },
         R"({"whisper_installed":true,"piper_installed":false,"whisper_model":"","piper_voice":null})"},
        {"names that are not UTF-8 are read lossily",
         [](VoiceStatusTest& t) {
             t.put("whisper");
             t.put("piper");
             // Invalid bytes become U+FFFD, which the dump writes as its three-byte UTF-8 form.
             t.put("ggml-\xff.bin");
             t.put("v\xc3.onnx.onnx");
         },
         "{\"whisper_installed\":true,\"piper_installed\":true,\"whisper_model\":\"\xef\xbf\xbd\","
         "\"piper_voice\":\"v\xef\xbf\xbd\"}"},
        {"with several models the smallest name wins, whatever the listing order",
         [](VoiceStatusTest& t) {
             t.put("whisper");
             // Names are compared as strings, so "ggml-base.bin" wins over small and tiny.
             for (const char* name : {"ggml-small.bin", "ggml-base.bin", "ggml-tiny.bin"})
                 t.put(name);
         },
         R"({"whisper_installed":true,"piper_installed":false,"whisper_model":"base","piper_voice":null})"},
    };
    for (const Case& c : cases) {
        // Removing the folder first stops each case from seeing entries left by the previous one.
        // The first case needs the folder to be absent.
        fs::remove_all(voice_dir());
        c.arrange(*this);
        EXPECT_EQ(dump(check_voice_status().to_json()), c.expected) << c.what;
    }
}

TEST_F(VoiceStatusTest, TheFolderIsUnderHome) {
    // The expected path is built from the fixture's home_ directory.
    EXPECT_EQ(get_voice_dir(), home_.path() / ".veltrin" / "voice");
}

}  // namespace
}  // namespace veltrin
