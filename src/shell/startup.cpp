#include "shell/startup.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "common/logging.h"
#include "platform/display_loss.h"
#include "platform/tray_icon_folder.h"
#include "platform/tray_indicator.h"
#include "shell/exit_signals.h"
#include "shell/tray_menu.h"

namespace veltrin {

namespace {

constexpr size_t kStartupThreadStack = 8 * 1024 * 1024;

struct ContextJob {
    AssetTable assets;
    std::optional<AppContext> context;
    std::string error;
};

void* build_context(void* data) {
    auto& job = *static_cast<ContextJob*>(data);
    try {
        job.context = create_app_context(std::move(job.assets));
    } catch (const std::exception& e) {
        job.error = e.what();
    }
    return nullptr;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    // The tray icon's folder may be made already: its preparation starts before GTK's.
    remove_tray_icon_folders_for_good();
    logging::flush();
    _exit(101);
}

// A lost display ends the process there and then (see display_loss.h).
void before_display_loss_ends_the_launcher() {
    remove_tray_icon_folders_for_good();
    spdlog::warn("The connection to the display is lost: the launcher ends");
    logging::flush();
}

}  // namespace

AppContext create_app_context_on_startup_thread(AssetTable assets) {
    ContextJob job{std::move(assets), std::nullopt, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_t thread{};
    const bool started = pthread_attr_setstacksize(&attributes, kStartupThreadStack) == 0 &&
                         pthread_create(&thread, &attributes, build_context, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        fail("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context)
        fail("The generated application context failed during creation: " + job.error);
    return std::move(*job.context);
}

void run_desktop_application(ApplicationParts parts, AppContext context) {
    // The tray is still made by the set-up step, after the window; what it needs that touches no
    // widget (the indicator library, the icon file) is prepared meanwhile on another thread.
    prepare_tray_indicator(std::string(kTrayIconId), context.default_window_icon.width,
                           context.default_window_icon.height, context.default_window_icon.rgba);
    g_set_prgname("veltrin-launcher");
    g_set_application_name(context.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        fail("Failed to initialize GTK: cannot open display " +
             std::string(g_getenv("DISPLAY") != nullptr ? g_getenv("DISPLAY") : "(none)"));
    }
    run_before_display_loss_ends_the_process(before_display_loss_ends_the_launcher);
    // Lives until the process ends: the process monitor and worker threads hold on to it.
    auto app = std::make_unique<DesktopApplication>(std::move(parts), std::move(context));
    // Before the window and the set-up step: a log-out arriving from here on waits for the loop
    // and ends the launcher the orderly way.
    end_on_exit_signals(*app);
    app->start();
    const int status = app->run();
    logging::flush();
    _exit(status);
}

}  // namespace veltrin
