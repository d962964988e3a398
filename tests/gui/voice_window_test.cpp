// The voice panel and the wizard's voice step in the real window, over the launcher's own voice
// commands and a temporary HOME.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gui/support/agent_core.h"
#include "gui/support/launcher_session.h"
#include "gui/support/page_user.h"
#include "gui/support/screenshot.h"

namespace veltrin::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string text_of(LauncherSession& session, const std::string& id) {
    const auto text = session.eval("return document.getElementById('" + id + "').textContent;");
    return text.is_string() ? text.get<std::string>() : "";
}

void save_screenshot(LauncherSession& session, const std::string& name,
                     milliseconds settle = milliseconds(500)) {
    // Gives WebKit time to composite the last change.
    LauncherSession::pump_for(settle);
    const std::filesystem::path shot = std::filesystem::path(VELTRIN_TEST_ARTIFACTS_DIR) / name;
    std::filesystem::remove(shot);
    ASSERT_TRUE(save_window_screenshot(session.window(), shot));
    EXPECT_GT(std::filesystem::file_size(shot), 0u);
}

TEST(VoiceWindow, DashboardPanelAndWizardVoiceStepOverTheRealCommands) {
    LauncherSession& session = LauncherSession::get([](const std::filesystem::path& home) {
        write_ready_config(home);
        // The user's own speech-to-text program and a model beside it.
        const std::filesystem::path voice = home / ".veltrin" / "voice";
        std::filesystem::create_directories(voice);
        std::ofstream(voice / "whisper") << "#!/bin/sh\n";
        std::ofstream(voice / "ggml-base.bin") << "model";
    });
    ASSERT_TRUE(page_becomes(session,
                             "document.getElementById('voice-stt-status').textContent "
                             "=== 'Installed (base)'"));
    EXPECT_EQ(text_of(session, "voice-tts-status"), "Not installed");
    EXPECT_EQ(text_of(session, "voice-status-chip"), "Not installed");
    session.eval(
        "document.getElementById('voice-panel').scrollIntoView({ block: 'end' }); return null;");
    // The window has only just been drawn for the first time.
    save_screenshot(session, "launcher-voice-panel.png", seconds(2));

    // The wizard's voice step, as the wizard shows it when the user reaches it.
    session.eval(R"(
        document.getElementById('setup-view').classList.remove('hidden');
        document.getElementById('dashboard-view').classList.add('hidden');
        for (const panel of document.querySelectorAll('[data-step-panel]'))
            panel.classList.toggle('active', panel.dataset.stepPanel === '4');
        return null;)");
    PageUser(session).click("#stt-mode-toggle [data-mode=\"local\"]");
    PageUser(session).click("#tts-mode-toggle [data-mode=\"local\"]");
    ASSERT_TRUE(page_becomes(
        session, "document.querySelectorAll('#tts-voice-cards .voice-model-card').length === 4"));
    save_screenshot(session, "launcher-voice-step.png");

    // Only the speech-to-text part, whose model is in place: the install fetches nothing and
    // ends with its "complete" event.
    PageUser(session).click("#tts-mode-toggle [data-mode=\"browser\"]");
    PageUser(session).click("#btn-download-voice");
    ASSERT_TRUE(page_becomes(
        session, "!document.getElementById('voice-wiz-ready').classList.contains('hidden')"));
    ASSERT_TRUE(page_becomes(session, "!document.getElementById('btn-download-voice').disabled"));
    EXPECT_EQ(text_of(session, "voice-wiz-progress-label"), "whisper — complete");
    EXPECT_EQ(text_of(session, "voice-wiz-progress-text"), "95%");
    save_screenshot(session, "launcher-voice-step-installed.png");
}

}  // namespace
}  // namespace veltrin::testing
