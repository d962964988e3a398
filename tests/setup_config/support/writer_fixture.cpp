/*
 * Each writer test gets a fresh temporary HOME and an AppState built from a directory and the
 * config path inside it. Helpers write the config file, read it back and parse it around a call to
 * save_setup_config_file.
 */
#include "setup_config/support/writer_fixture.h"

#include <fstream>
#include <iterator>

#include "setup_config/config_writer.h"

namespace veltrin::test_support {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file in binary mode, byte for byte; a file that cannot be opened yields an
    // empty string, because the stream produces no characters.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

WriterTest::WriterTest() : state_(home_.path() / "veltrin", config_path()) {
    // The sign-in presets read these; the built-in identifiers are what the tests expect.
    home_.env().unset("OPENAI_OAUTH_CLIENT_ID");
    home_.env().unset("GITHUB_COPILOT_OAUTH_CLIENT_ID");
    home_.env().unset("GITHUBCOPILOT_OAUTH_CLIENT_ID");
}

void WriterTest::write_config(const std::string& text) const {
    home_.write(".veltrin/config.toml", text);
}

std::string WriterTest::read_config() const {
    return read_file(config_path());
}

toml::table WriterTest::saved() const {
    return toml::parse(read_config());
}

SetupConfigPayload WriterTest::payload() const {
    SetupConfigPayload p;
    p.provider_type = "openrouter";
    p.auth_mode = "api_key";
    p.api_key = "sk-or-test";
    p.workspace_path = workspace().string();
    p.password_enabled = false;
    return p;
}

SetupState WriterTest::save(SetupConfigPayload payload) {
    return save_setup_config_file(state_, std::move(payload));
}

std::string WriterTest::save_error(SetupConfigPayload payload) {
    try {
        save(std::move(payload));
    } catch (const SetupSaveError& e) {
        // Returns the SetupSaveError message so tests can compare refusal texts; any other
        // exception type propagates out of the test.
        return e.what();
    }
    return "saved";
}

}  // namespace veltrin::test_support
