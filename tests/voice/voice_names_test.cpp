/*
 * Checks how voice and model ids become file names and download locations, how the install request
 * is decoded, and which progress records are sent while downloading. Ids are first tested as
 * usable file names, then mapped through a VoiceLocations value to URLs whose path is built from
 * the dash-separated parts of the id. The payload tests go through the JSON reader and compare
 * exact error texts. The progress tests feed chunk sizes to a DownloadProgress and collect the
 * steps it reports, scaled into an offset and range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json_record.h"
#include "voice/voice_files.h"
#include "voice/voice_install_payload.h"
#include "voice/voice_locations.h"
#include "voice/voice_progress.h"

namespace veltrin {
namespace {

using namespace std::string_literals;

// By these cases the empty id and "..." pass, while a slash or an embedded NUL fails. Dot-only
// parts are judged by voice_id_keeps_its_location instead.
TEST(VoiceNames, IdsThatCouldLeaveTheFolderOrCutTheNameAreRefused) {
    EXPECT_TRUE(is_usable_component_id(""));
    EXPECT_TRUE(is_usable_component_id("en_US-amy-medium"));
    EXPECT_TRUE(is_usable_component_id("..."));
    EXPECT_FALSE(is_usable_component_id("../base"));
    EXPECT_FALSE(is_usable_component_id("/etc/passwd"));
    // The "s literal keeps the NUL inside the string; a plain C string would end at it and test
    // only "base".
    EXPECT_FALSE(is_usable_component_id("base\0.bin"s));
    EXPECT_EQ(whisper_model_file_name("base"), "ggml-base.bin");
    EXPECT_EQ(piper_voice_file_name("fr_FR-siwis-medium"), "fr_FR-siwis-medium.onnx");
    EXPECT_EQ(piper_voice_config_file_name("fr_FR-siwis-medium"), "fr_FR-siwis-medium.onnx.json");
}

TEST(VoiceLocations, VoiceIdsMapToTheirPlaceInTheVoicesRepository) {
    // The two middle strings are empty. These checks use only the whisper template, with its {id}
    // placeholder, and the voices base.
    const VoiceLocations at{"https://hub.test/w/resolve/main/ggml-{id}.bin", "", "",
                            "https://hub.test/voices"};
    // Each id splits on "-" into locale, name and quality, and the language is the locale up to
    // "_". For example, "fr_FR-siwis-medium" gives fr, fr_FR, siwis and medium, and the path ends
    // with the whole id plus ".onnx".
    const std::vector<std::pair<std::string, std::string>> table = {
        {"fr_FR-siwis-medium", "/resolve/main/fr/fr_FR/siwis/medium/fr_FR-siwis-medium.onnx"},
        {"en_US-amy-medium", "/resolve/main/en/en_US/amy/medium/en_US-amy-medium.onnx"},
        {"de_DE-thorsten-medium",
         "/resolve/main/de/de_DE/thorsten/medium/de_DE-thorsten-medium.onnx"},
        // The quality keeps any further "-".
        {"en_GB-semaine-medium-x",
         "/resolve/main/en/en_GB/semaine/medium-x/en_GB-semaine-medium-x.onnx"},
        // A locale without "_" is its own language.
        {"xx-name-low", "/resolve/main/xx/xx/name/low/xx-name-low.onnx"},
        // Fewer than three parts: the fixed LibriTTS voice.
        {"en_US", "/resolve/main/en/en_US/libritts/high/en_US-libritts-high.onnx"},
        {"en_US-amy", "/resolve/main/en/en_US/libritts/high/en_US-libritts-high.onnx"},
        // Characters that would change the location's meaning are encoded.
        {"en_US-a b-c?d#e", "/resolve/main/en/en_US/a%20b/c%3Fd%23e/en_US-a%20b-c%3Fd%23e.onnx"},
    };
    // The id is streamed into a failing expectation so the broken table row can be found.
    for (const auto& [id, path] : table)
        EXPECT_EQ(voice_id_to_hf_url(at, id), "https://hub.test/voices" + path) << id;
    EXPECT_EQ(whisper_model_url(at, "base"), "https://hub.test/w/resolve/main/ggml-base.bin");
    // The id is percent-encoded when it is put into {id}, so "large v3?x" becomes large%20v3%3Fx.
    EXPECT_EQ(whisper_model_url(at, "large v3?x"),
              "https://hub.test/w/resolve/main/ggml-large%20v3%3Fx.bin");
}

TEST(VoiceLocations, DotPartsOfAVoiceIdAreRefused) {
    // Found by fuzzing: "en_US-..-medium" resolved to /resolve/main/en/medium/...
    for (const char* id : {"en_US-..-medium", "en_US-amy-.", "..-amy-medium", "._US-amy-medium",
                           "en_US-.-medium", "en_US-amy-.."})
        EXPECT_FALSE(voice_id_keeps_its_location(id)) << id;
    // These ids pass because none of their location parts is exactly "." or "..". "..." has three
    // dots, the quality in "en_US-amy-..-x" is "..-x", and ids with fewer than three parts, such
    // as ".." or "a-b", fall back to the fixed voice.
    for (const char* id : {"en_US-amy-medium", "..", "en_US-...-medium", "en_US-amy-..-x", "a-b",
                           "en_US-.a-medium", ""})
        EXPECT_TRUE(voice_id_keeps_its_location(id)) << id;
}

// The built-in locations are compared to literal public addresses, so any change to the defaults
// fails here.
TEST(VoiceLocations, BuiltInValuesAreThePublicOnes) {
    const VoiceLocations built_in = VoiceLocations::built_in();
    EXPECT_EQ(whisper_model_url(built_in, "base"),
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin");
    EXPECT_EQ(built_in.piper_release_archive_url,
              "https://github.com/rhasspy/piper/releases/download/2023.11.14-2/"
              "piper_linux_x86_64.tar.gz");
    // Only the digest's length, 64 characters, is checked, not its value.
    EXPECT_EQ(built_in.piper_release_archive_digest.size(), 64u);
    EXPECT_EQ(voice_id_to_hf_url(built_in, "en_US-amy-medium"),
              "https://huggingface.co/rhasspy/piper-voices/resolve/main/en/en_US/amy/medium/"
              "en_US-amy-medium.onnx");
}

// Decodes the text as a VoiceInstallPayload and returns the exception message, or "read" when
// decoding succeeds. This lets the tests compare exact error texts.
std::string decode_error(const std::string& text) {
    try {
        json::read_value<VoiceInstallPayload>(
            json::Value::from_nlohmann(ordered_json::parse(text)));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "read";
}

// The unknown "extra" key is ignored and an empty whisper_model is accepted. Only a missing field
// or a wrong type fails.
TEST(VoiceInstallPayload, AllFourFieldsAreRequiredAndTyped) {
    const auto p =
        json::read_value<VoiceInstallPayload>(json::Value::from_nlohmann(ordered_json::parse(
            R"({"install_whisper": true, "whisper_model": "", "install_piper": false,
            "piper_voice": "en_US-amy-medium", "extra": 1})")));
    EXPECT_TRUE(p.install_whisper);
    EXPECT_EQ(p.whisper_model, "");
    EXPECT_FALSE(p.install_piper);
    EXPECT_EQ(p.piper_voice, "en_US-amy-medium");

    EXPECT_EQ(
        decode_error(R"({"install_whisper": true, "whisper_model": "", "install_piper": false})"),
        "missing field `piper_voice`");
    EXPECT_EQ(decode_error(R"({"install_whisper": 1, "whisper_model": "", "install_piper": false,
                               "piper_voice": ""})"),
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(decode_error(R"({"install_whisper": true, "whisper_model": null,
                               "install_piper": false, "piper_voice": ""})"),
              "invalid type: null, expected a string");
    // An array with the four values in field order is still refused, so fields are matched only by
    // name.
    EXPECT_EQ(decode_error(R"([true, "", false, ""])"),
              "invalid type: sequence, expected struct VoiceInstallPayload");
}

// Keys come out in the struct's field order, and 0.3f is printed as 0.3 rather than as the longer
// expansion of its double value.
TEST(VoiceProgress, RecordIsWrittenInFieldOrderWithShortFloats) {
    const VoiceProgress p{"whisper", "downloading_model", 0.3f,
                          "Downloading Whisper base model..."};
    EXPECT_EQ(dump(p.to_json()),
              R"({"model_id":"whisper","stage":"downloading_model","progress":0.3,)"
              R"("message":"Downloading Whisper base model..."})");
}

// The steps reported for a body of `length` bytes arriving in `chunks`, as "percent@progress".
std::vector<std::string> steps(uint64_t length, const std::vector<uint64_t>& chunks,
                               float offset = 0.0f, float range = 1.0f) {
    // Each add returns a step or nothing. The message is "<stage> <percent>%", so the text after
    // the first space is the percent, and json_f32 gives progress its short float form.
    DownloadProgress progress("piper", "downloading_voice", length, offset, range);
    std::vector<std::string> out;
    for (const uint64_t chunk : chunks) {
        if (const auto step = progress.add(chunk))
            out.push_back(step->message.substr(step->message.find(' ') + 1) + "@" +
                          dump(json_f32(step->progress)));
    }
    return out;
}

// Percentages are truncated before the check. In the 1000-byte case, 5 bytes is 0.5%, which
// truncates to 0, a new multiple of five. The totals of 30 and 70 bytes give 3 and 7, which are
// not multiples, so 5 is never reported before the last chunk reaches 100. A repeated 5 after 51
// and 52 bytes is dropped.
TEST(VoiceProgress, StepsComeOnlyAtNewMultiplesOfFive) {
    using Steps = std::vector<std::string>;
    // Ten chunks of ten percent each.
    EXPECT_EQ(steps(100, std::vector<uint64_t>(10, 10)),
              (Steps{"10%@0.1", "20%@0.2", "30%@0.3", "40%@0.4", "50%@0.5", "60%@0.6", "70%@0.7",
                     "80%@0.8", "90%@0.9", "100%@1.0"}));
    // Less than one percent first reports 0; a chunk from 3 to 7 percent reports nothing for 5.
    EXPECT_EQ(steps(1000, {5, 25, 40, 930}), (Steps{"0%@0.005", "100%@1.0"}));
    // The same percentage twice is reported once.
    EXPECT_EQ(steps(1000, {50, 1, 1, 948}), (Steps{"5%@0.05", "100%@1.0"}));
    // One chunk with the whole body.
    EXPECT_EQ(steps(4096, {4096}), (Steps{"100%@1.0"}));
    // Without an announced length, nothing.
    EXPECT_EQ(steps(0, {10, 20, 30}), Steps{});
    // In single precision the fraction reaches 1 one byte early; 100 is still reported once.
    EXPECT_EQ(steps(100000001, {100000000, 1}), (Steps{"100%@1.0"}));
}

TEST(VoiceProgress, OffsetsAndRangesOfTheInstallSteps) {
    using Steps = std::vector<std::string>;
    // Progress is offset plus range times the fraction: 0.3 + 0.65 * 0.5 = 0.625 at half, and 0.95
    // at the end.
    EXPECT_EQ(steps(200, {100, 100}, 0.3f, 0.65f), (Steps{"50%@0.625", "100%@0.95"}));
    EXPECT_EQ(steps(200, {100, 100}, 0.0f, 0.25f), (Steps{"50%@0.125", "100%@0.25"}));
    // 0.95 + 0.04 * 0.5 computed in single precision prints as 0.96999997, not 0.97.
    EXPECT_EQ(steps(200, {100, 100}, 0.95f, 0.04f), (Steps{"50%@0.96999997", "100%@0.99"}));
    DownloadProgress model("whisper", "downloading_model", 200, 0.3f, 0.65f);
    const auto half = model.add(100);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->message, "downloading_model 50%");
    EXPECT_EQ(half->model_id, "whisper");
    // An exact float comparison holds here because 0.625 is representable exactly.
    EXPECT_EQ(half->progress, 0.625f);
}

TEST(VoiceProgress, PercentagesSaturateAsThirtyTwoBitIntegers) {
    // NaN gives 0, values beyond the int32 range clamp to its limits, and 99.99 truncates toward
    // zero to 99.
    EXPECT_EQ(saturating_percentage(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(saturating_percentage(1e20f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturating_percentage(-1e20f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(saturating_percentage(99.99f), 99);
}

}  // namespace
}  // namespace veltrin
