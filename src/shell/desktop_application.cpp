#include "shell/desktop_application.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "common/logging.h"
#include "common/text.h"
#include "host/app_state.h"
#include "platform/main_queue.h"
#include "platform/tray_icon_folder.h"
#include "platform/tray_indicator.h"
#include "platform/web_view_window.h"
#include "shell/background_opener.h"
#include "shell/host_operations.h"
#include "shell/host_script.h"
#include "shell/launcher_commands.h"
#include "shell/page_bridge.h"

namespace veltrin {

namespace {

constexpr const char* kAppScheme = "veltrin";
constexpr const char* kAppHost = "localhost";

}  // namespace

// Window "main" as commands and handlers see it. Calls from other threads are handed to the main
// loop, since GTK may only be touched there.
class DesktopApplication::MainWindow final : public Window {
  public:
    MainWindow(DesktopApplication& app, WebViewWindow& view) : app_(app), view_(view) {}

    std::string label() const override { return "main"; }
    void show() override {
        run_on_main([this] { view_.show(); });
    }
    void hide() override {
        run_on_main([this] { view_.hide(); });
    }
    void minimize() override {
        run_on_main([this] { view_.minimize(); });
    }
    void unminimize() override {
        run_on_main([this] { view_.unminimize(); });
    }
    void set_focus() override {
        run_on_main([this] { view_.focus(); });
    }
    // Off the main thread the query cannot be made, and counts as not visible.
    bool is_visible() override { return app_.on_main_thread() && view_.is_visible(); }

  private:
    DesktopApplication& app_;
    WebViewWindow& view_;
};

ApplicationParts launcher_application_parts(std::unique_ptr<AppState> state) {
    ApplicationParts parts;
    parts.state = std::move(state);
    parts.window_event_handler = window_event_handler;
    parts.invoke_dispatcher = [](Application& app, std::shared_ptr<Window> window,
                                 const std::string& name, json::Value args, ReplyFn reply) {
        return launcher_commands().dispatch(app, std::move(window), name, std::move(args),
                                            std::move(reply));
    };
    parts.setup = setup_app;
    return parts;
}

DesktopApplication::DesktopApplication(ApplicationParts parts, AppContext context)
    : parts_(std::move(parts)),
      context_(std::move(context)),
      main_thread_(std::this_thread::get_id()),
      outbox_([this](std::string batch, std::function<void()> done) {
          if (!web_view_) {
              done();
              return;
          }
          web_view_->call_function(kDeliverEventsFunction, {{"events", std::move(batch)}},
                                   [done = std::move(done)](bool, const std::string&) { done(); });
      }) {
    set_main_thread();
    set_main_loop_event_sink(
        [this](std::vector<EventMessage>& batch) { outbox_.add_events(batch); });
}

DesktopApplication::~DesktopApplication() = default;

void DesktopApplication::start() {
    const WindowSettings& main = context_.windows.front();
    WebViewWindow::Settings settings;
    settings.title = main.title;
    settings.width = main.width;
    settings.height = main.height;
    settings.min_width = main.min_width;
    settings.min_height = main.min_height;
    settings.centred = main.centred;
    settings.decorated = main.decorated;
    settings.resizable = main.resizable;
    settings.icon_width = context_.default_window_icon.width;
    settings.icon_height = context_.default_window_icon.height;
    settings.icon_rgba = context_.default_window_icon.rgba;
    settings.scheme = kAppScheme;
    settings.host = kAppHost;
    settings.user_script = context_.host_script;
    settings.message_channel = std::string(kScriptMessageChannel);

    WebViewWindow::Callbacks callbacks;
    callbacks.serve = [this](std::string_view path) -> std::optional<SchemeResponse> {
        auto asset = serve_asset(context_.assets, path, context_.content_security_policy);
        if (!asset)
            return std::nullopt;
        SchemeResponse response{std::move(asset->mime_type), std::move(asset->bytes), {}};
        if (asset->content_security_policy) {
            response.headers.emplace_back("Content-Security-Policy",
                                          *asset->content_security_policy);
        }
        return response;
    };
    callbacks.on_message = [this](std::string text, ScriptReply reply) {
        handle_page_message(std::move(text), std::move(reply));
    };
    callbacks.on_external_open = [](const std::string& uri) { open_url_in_background(uri); };
    callbacks.on_close_request = [this] {
        WindowEvent event{WindowEvent::Kind::CloseRequested, false};
        if (parts_.window_event_handler)
            parts_.window_event_handler(*this, *window_, event);
        return event.close_prevented;
    };

    // The run command's screenshot waits for this line.
    callbacks.on_page_drawn = [] { spdlog::info("The page is drawn"); };

    web_view_ = std::make_unique<WebViewWindow>(std::move(settings), std::move(callbacks));
    window_ = std::make_shared<MainWindow>(*this, *web_view_);
    web_view_->load_page(main.page);
    if (main.visible)
        web_view_->show_initially(main.focused);

    if (parts_.setup) {
        if (const auto failure = parts_.setup(*this, *this, context_)) {
            std::fprintf(stderr, "Failed to setup app: %s\n", failure->c_str());
            remove_tray_icon_folders_for_good();
            logging::flush();
            _exit(101);
        }
    }
}

int DesktopApplication::run() {
    gtk_main();
    // The tray icon's file goes with the icon; nothing else needs tearing down before _exit.
    trays_.clear();
    return exit_status_;
}

void DesktopApplication::emit(std::string_view event, const ordered_json& payload) {
    std::vector<EventMessage> events;
    events.push_back({std::string(event), dump(payload)});
    emit_all(std::move(events));
}

void DesktopApplication::emit_all(std::vector<EventMessage> events) {
    // Serialised on the emitting thread; delivered as data through the one FIFO queue, so events
    // keep their order and come before the replies queued after them.
    post_event_batch(std::move(events));
}

void DesktopApplication::update_tray_menu(bool running) {
    run_on_main([this, running] { rebuild_tray_menu(running); });
}

void DesktopApplication::rebuild_tray_menu(bool running) {
    const auto tray = trays_.find(kTrayIconId);
    if (tray == trays_.end())
        return;
    tray->second->set_menu(tray_menu_entries(running));
}

bool DesktopApplication::tray_icon_shown() {
    if (!on_main_thread())
        return false;
    const auto tray = trays_.find(kTrayIconId);
    return tray != trays_.end() && tray->second->is_shown();
}

void DesktopApplication::exit(int status) {
    run_on_main([this, status] { end_main_loop(status); });
}

void DesktopApplication::end_main_loop(int status) {
    exit_status_ = status;
    if (gtk_main_level() > 0) {
        gtk_main_quit();
        return;
    }
    // No loop to ask: end at once, without the tray icon's destructor.
    remove_tray_icon_folders_for_good();
    logging::flush();
    _exit(status);
}

void DesktopApplication::post_to_main(std::function<void()> task) {
    post_to_main_loop(std::move(task));
}

void DesktopApplication::add_tray_icon(TrayIconSpec spec) {
    // The indicator reports menu choices only: no icon clicks, and its host decides what a left
    // click does, so spec.on_icon_event and spec.menu_on_left_click have nothing to attach to.
    std::unique_ptr<TrayIndicator> tray;
    try {
        tray =
            std::make_unique<TrayIndicator>(spec.id, spec.tooltip, spec.icon.width,
                                            spec.icon.height, spec.icon.rgba, spec.on_menu_entry);
    } catch (const TrayIconUnwritable& failure) {
        // Full disks leave the launcher usable: its window stays, and a closed window is
        // minimised as when no tray host shows the icon.
        spdlog::warn("The launcher runs without a tray icon: {}", lossy_utf8(failure.what()));
        return;
    }
    tray->set_menu(spec.menu);
    trays_.insert_or_assign(spec.id, std::move(tray));
}

void DesktopApplication::handle_page_message(std::string text, ScriptReply reply) {
    auto answer = std::make_shared<ScriptReply>(std::move(reply));
    // Replies always go through the main loop's queue, behind the events the command emitted.
    ReplyFn respond = [this, answer](CommandReply result) {
        post_to_main_loop([this, answer, envelope = reply_envelope(result)] {
            outbox_.add_reply([answer, envelope] { answer->send(envelope); });
        });
    };
    // The message signal does not say which page sent it. The view only ever shows ours; a
    // message that arrives while the document that runs is anything else is refused, also while
    // that document is being replaced by one of ours (the view's address already names ours then).
    const bool own_page = web_view_->shows_app_page();
    if (!own_page) {
        respond(CommandReply::failure("Only the launcher's own page may call the launcher."));
        return;
    }
    auto message = read_page_message(text);
    if (auto* error = std::get_if<std::string>(&message)) {
        respond(CommandReply::failure(*error));
        return;
    }
    auto& call = std::get<PageMessage>(message);
    if (call.kind == PageMessage::Kind::HostOperation) {
        respond(
            run_host_operation(context_.permissions, *web_view_, own_page, call.name, call.args));
        return;
    }
    if (!parts_.invoke_dispatcher ||
        !parts_.invoke_dispatcher(*this, window_, call.name, std::move(call.args), respond)) {
        respond(CommandReply::failure(CommandTable::not_found_text(call.name)));
    }
}

}  // namespace veltrin
