#pragma once
// A temporary HOME with the launcher state pointing at its configuration file, and the save
// call around it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <toml++/toml.h>

#include "host/app_state.h"
#include "setup_config/setup_payload.h"
#include "setup_config/setup_state.h"
#include "support/scoped_env.h"

namespace veltrin::test_support {

class WriterTest : public ::testing::Test {
  protected:
    WriterTest();

    std::filesystem::path config_path() const { return home_.path() / ".veltrin" / "config.toml"; }
    std::filesystem::path workspace() const { return home_.path() / "ws"; }
    void write_config(const std::string& text) const;
    std::string read_config() const;
    toml::table saved() const;

    // Key mode for openrouter with a key, the workspace above, protection off, nothing else.
    SetupConfigPayload payload() const;

    SetupState save(SetupConfigPayload payload);
    // The refusal text, or "saved" when the save went through.
    std::string save_error(SetupConfigPayload payload);

    TempHome home_;
    AppState state_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace veltrin::test_support
