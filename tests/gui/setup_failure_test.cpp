// A set-up step that fails stops the launcher before its loop runs, with the step's text.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>

#include "common/unique_fd.h"
#include "gui/support/launcher_process.h"
#include "gui/support/launcher_session.h"
#include "gui/support/tray_icon_folders.h"
#include "support/temp_home.h"

namespace veltrin::testing {
namespace {

// An X display on the loopback interface that takes connections and never answers them, until it
// is closed: then the connections it holds are reset, and opening the display fails.
class SilentDisplay {
  public:
    SilentDisplay() {
        for (int number = 100; number < 400 && display_.empty(); ++number) {
            UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(6000 + number));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address),
                       sizeof address) == 0 &&
                ::listen(listener.get(), 8) == 0) {
                listener_ = std::move(listener);
                display_ = "127.0.0.1:" + std::to_string(number);
            }
        }
    }
    const std::string& display() const { return display_; }
    void close() { listener_.reset(); }

  private:
    UniqueFd listener_;
    std::string display_;
};

// The tray icon's folder is made while GTK opens the display; a display that cannot be opened ends
// the start with the folder removed.
TEST(SetupFailure, AStartWhoseDisplayCannotBeOpenedLeavesNoTrayIconFolder) {
    TempHome home;
    const std::filesystem::path runtime = home.path() / "run";
    std::filesystem::create_directory(runtime);
    SilentDisplay display;
    ASSERT_FALSE(display.display().empty()) << "no loopback port for a display";
    LauncherProcess launcher(home.path(),
                             {{"DISPLAY", display.display()}, {"XDG_RUNTIME_DIR", runtime}});
    // The launcher waits for the display's answer meanwhile.
    ASSERT_TRUE(LauncherSession::wait_until([&] { return holds_tray_icon_folder(runtime); },
                                            std::chrono::seconds(30)))
        << "no tray icon folder was made";
    display.close();
    ASSERT_TRUE(
        LauncherSession::wait_until([&] { return launcher.ended(); }, std::chrono::seconds(30)));
    EXPECT_EQ(launcher.exit_status(), 101);
    EXPECT_FALSE(holds_tray_icon_folder(runtime));
}

}  // namespace
}  // namespace veltrin::testing
