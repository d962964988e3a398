#include "platform/web_view_window.h"

#include <memory>
#include <utility>

#include "platform/main_queue.h"

namespace veltrin {

namespace {

bool is_web_address(std::string_view uri) {
    const GCharPtr scheme(g_uri_parse_scheme(std::string(uri).c_str()));
    if (!scheme)
        return false;
    const std::string_view name = scheme.get();
    return g_ascii_strcasecmp(name.data(), "http") == 0 ||
           g_ascii_strcasecmp(name.data(), "https") == 0;
}

void finish_call(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WebViewWindow::ScriptDone> done(static_cast<WebViewWindow::ScriptDone*>(data));
    GErrorPtr error;
    auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, error.out()));
    if (!value) {
        (*done)(false, error.message());
        return;
    }
    if (jsc_value_is_undefined(value.get())) {
        (*done)(true, "null");
        return;
    }
    const GCharPtr json(jsc_value_to_json(value.get(), 0));
    (*done)(true, json ? json.get() : "null");
}

}  // namespace

ScriptReply::ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context,
                         std::weak_ptr<RepeatedAnswer> repeated)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(GObjectPtr<JSCContext>::share(context)),
      repeated_(std::move(repeated)) {}

ScriptReply::ScriptReply(ScriptReply&& other) noexcept
    : reply_(std::move(other.reply_)),
      context_(std::move(other.context_)),
      repeated_(std::move(other.repeated_)) {}

ScriptReply::~ScriptReply() {
    if (reply_ == nullptr)
        return;
    // Only a fault of ours drops a call unanswered, and the last holder may be a worker thread:
    // the page is told on the main thread, so that it does not wait forever.
    post_to_main_loop([reply = std::make_shared<ScriptMessageReplyPtr>(std::move(reply_)),
                       context = std::make_shared<GObjectPtr<JSCContext>>(std::move(context_))] {
        webkit_script_message_reply_return_error_message(reply->get(),
                                                         "The launcher dropped this call.");
    });
}

JSCValue* ScriptReply::value_for(const std::string& text, GObjectPtr<JSCValue>& fresh) {
    // The page asks for the log list every two seconds and mostly gets the same long answer. A new
    // script string for each, collected later, would be a large share of this process's idle
    // work; a script string cannot change, so the last long one is reused for as long as answers
    // repeat it in the same script context.
    constexpr size_t kReusedFromBytes = 4096;
    const std::shared_ptr<RepeatedAnswer> repeated =
        text.size() >= kReusedFromBytes ? repeated_.lock() : nullptr;
    if (repeated && repeated->value && repeated->context.get() == context_.get() &&
        repeated->text == text)
        return repeated->value.get();
    fresh = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context_.get(), text.c_str()));
    if (repeated) {
        repeated->context = GObjectPtr<JSCContext>::share(context_.get());
        repeated->text = text;
        repeated->value = GObjectPtr<JSCValue>::share(fresh.get());
    }
    return fresh.get();
}

void ScriptReply::send(const std::string& text) {
    if (reply_ == nullptr)
        return;
    GObjectPtr<JSCValue> fresh;
    webkit_script_message_reply_return_value(reply_.get(), value_for(text, fresh));
    reply_.reset();
    // Released here, on the main thread, whichever thread lets go of this object last.
    context_.reset();
}

WebViewWindow::WebViewWindow(Settings settings, Callbacks callbacks)
    : settings_(std::move(settings)), callbacks_(std::move(callbacks)) {
    context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    register_app_scheme(context_.get(), settings_.scheme, callbacks_.serve);

    content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_.get(), settings_.message_channel.c_str(), nullptr);
    const std::string signal = "script-message-with-reply-received::" + settings_.message_channel;
    g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
    // The host object goes into the launcher's own pages only, and only into the top frame.
    const std::string own_pages = settings_.scheme + "://" + settings_.host + "/*";
    const gchar* allow[] = {own_pages.c_str(), nullptr};
    const WebKitUserScriptPtr script(
        webkit_user_script_new(settings_.user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(content_.get(), script.get());

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "user-content-manager", content_.get(), nullptr));
    // One small page of text and controls: drawn without the compositor, its few changing pixels
    // cost a fraction of what compositing every frame of the running pulse costs (in software
    // rendering many times the whole launcher's idle budget).
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, settings_.title.c_str());
    gtk_window_set_default_size(window_, settings_.width, settings_.height);
    GdkGeometry geometry{};
    geometry.min_width = settings_.min_width;
    geometry.min_height = settings_.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (settings_.centred)
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window_, settings_.decorated);
    gtk_window_set_resizable(window_, settings_.resizable);
    if (auto icon =
            pixbuf_from_rgba(settings_.icon_width, settings_.icon_height, settings_.icon_rgba)) {
        gtk_window_set_icon(window_, icon.get());
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

WebViewWindow::~WebViewWindow() {
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void WebViewWindow::load_page(std::string_view page) {
    const std::string uri = settings_.scheme + "://" + settings_.host + "/" + std::string(page);
    webkit_web_view_load_uri(view_, uri.c_str());
}

void WebViewWindow::show_initially(bool focus) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (focus)
        gtk_window_present(window_);
}

std::string WebViewWindow::current_uri() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
}

bool WebViewWindow::is_app_uri(std::string_view uri) const {
    const std::string origin = settings_.scheme + "://" + settings_.host;
    return uri == origin || uri.starts_with(origin + "/");
}

void WebViewWindow::show() {
    gtk_widget_show(GTK_WIDGET(window_));
}
void WebViewWindow::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
}
void WebViewWindow::minimize() {
    gtk_window_iconify(window_);
}
void WebViewWindow::unminimize() {
    gtk_window_deiconify(window_);
}
void WebViewWindow::focus() {
    gtk_window_present(window_);
}
bool WebViewWindow::is_visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool WebViewWindow::start_drag() {
    // The page asks only after its mousedown has made a round trip, by when a tap or a quick click
    // may be over: a move started from a released press would keep the window on the pointer until
    // the next click. A press starts one move at most: its release goes to the move, not the view.
    const std::optional<ButtonPress> press = std::exchange(last_press_, std::nullopt);
    if (!press || !still_held(*press))
        return false;
    gtk_window_begin_move_drag(window_, static_cast<gint>(press->button), press->x_root,
                               press->y_root, press->time);
    return true;
}

bool WebViewWindow::still_held(const ButtonPress& press) const {
    // GDK's state mask has bits for buttons 1 to 5 only.
    constexpr guint kLastMaskedButton = 5;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view_));
    if (!press.device || press.button == 0 || press.button > kLastMaskedButton ||
        surface == nullptr)
        return false;
    // The display server's state, not the events seen so far: a release still waiting in the
    // queue behind the page's request counts too.
    GdkModifierType state{};
    gdk_window_get_device_position(surface, press.device.get(), nullptr, nullptr, &state);
    const guint button_mask = static_cast<guint>(GDK_BUTTON1_MASK) << (press.button - 1);
    return (static_cast<guint>(state) & button_mask) != 0;
}

void WebViewWindow::toggle_maximize() {
    if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
}

namespace {

GdkWindowState window_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

}  // namespace

bool WebViewWindow::is_maximized() const {
    return gtk_window_is_maximized(window_);
}
bool WebViewWindow::is_minimized() const {
    return (window_state(window_) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
bool WebViewWindow::is_focused() const {
    return gtk_window_is_active(window_);
}
bool WebViewWindow::is_decorated() const {
    return gtk_window_get_decorated(window_);
}
bool WebViewWindow::is_resizable() const {
    return gtk_window_get_resizable(window_);
}
bool WebViewWindow::is_fullscreen() const {
    return (window_state(window_) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}
int WebViewWindow::scale_factor() const {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}
std::string WebViewWindow::title() const {
    const char* title = gtk_window_get_title(window_);
    return title != nullptr ? title : "";
}

std::pair<int, int> WebViewWindow::inner_size() const {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    return {width, height};
}

std::pair<int, int> WebViewWindow::outer_size() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk == nullptr)
        return inner_size();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return {frame.width, frame.height};
}

std::pair<int, int> WebViewWindow::inner_position() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    int x = 0;
    int y = 0;
    if (gdk != nullptr)
        gdk_window_get_origin(gdk, &x, &y);
    return {x, y};
}

std::pair<int, int> WebViewWindow::outer_position() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk == nullptr)
        return {0, 0};
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return {frame.x, frame.y};
}

void WebViewWindow::call_function(std::string_view body,
                                  const std::vector<std::pair<std::string, std::string>>& arguments,
                                  ScriptDone done) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [name, value] : arguments) {
        g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
    }
    const std::string source(body);
    GAsyncReadyCallback callback = nullptr;
    gpointer data = nullptr;
    if (done) {
        callback = finish_call;
        data = std::make_unique<ScriptDone>(std::move(done)).release();
    }
    // The view only borrows the arguments and never sinks their floating reference, so they are
    // ours to free once it has read them: left floating, every call's arguments (an event batch's
    // whole text) stayed in the heap for good.
    const GVariantPtr function_arguments(g_variant_ref_sink(g_variant_builder_end(&builder)));
    webkit_web_view_call_async_javascript_function(
        view_, source.c_str(), static_cast<gssize>(source.size()), function_arguments.get(),
        nullptr, nullptr, nullptr, callback, data);
}

void WebViewWindow::open_externally(const std::string& uri) {
    if (is_web_address(uri) && callbacks_.on_external_open)
        callbacks_.on_external_open(uri);
}

gboolean WebViewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self_pointer) {
    auto* self = static_cast<WebViewWindow*>(self_pointer);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw_uri != nullptr ? raw_uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A link with a target: never a second window of ours.
        self->open_externally(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Main frame and subframes alike: only the launcher's own pages may load, so only they can
    // ever reach the message channel.
    if (self->is_app_uri(uri))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* WebViewWindow::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                    gpointer self_pointer) {
    auto* self = static_cast<WebViewWindow*>(self_pointer);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    self->open_externally(uri != nullptr ? uri : "");
    return nullptr;
}

gboolean WebViewWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer self_pointer) {
    auto* self = static_cast<WebViewWindow*>(self_pointer);
    std::string text;
    if (jsc_value_is_string(value)) {
        const GCharPtr raw(jsc_value_to_string(value));
        if (raw)
            text = raw.get();
    }
    ScriptReply answer(reply, jsc_value_get_context(value), self->repeated_answer_);
    if (self->callbacks_.on_message)
        self->callbacks_.on_message(std::move(text), std::move(answer));
    return TRUE;
}

void WebViewWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                    gpointer self_pointer) {
    auto* self = static_cast<WebViewWindow*>(self_pointer);
    if (event == WEBKIT_LOAD_FINISHED) {
        self->report_drawn_page();
        return;
    }
    // At the commit the view's address is that of the document that now runs; before it, the old
    // document runs on under the address of the one being loaded.
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    self->committed_uri_ = uri != nullptr ? uri : "";
}

void WebViewWindow::report_drawn_page() {
    if (page_drawn_reported_ || !callbacks_.on_page_drawn || !shows_app_page())
        return;
    page_drawn_reported_ = true;
    // A finished load has run the page's script, but the engine draws what it made at its next
    // frame: an animation frame's callback runs before that frame is drawn, the next one's after.
    // The window may be gone by the answer, so only the callback itself is kept for it.
    call_function(
        "await new Promise((drawn) => requestAnimationFrame(() => "
        "requestAnimationFrame(drawn)));",
        {}, [drawn = callbacks_.on_page_drawn](bool finished, const std::string&) {
            if (finished)
                drawn();
        });
}

gboolean WebViewWindow::on_button_press(GtkWidget* widget, GdkEventButton* event,
                                        gpointer self_pointer) {
    auto* self = static_cast<WebViewWindow*>(self_pointer);
    if (event->type == GDK_BUTTON_PRESS) {
        GdkDevice* device = gdk_event_get_device(reinterpret_cast<GdkEvent*>(event));
        if (device == nullptr)
            device =
                gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
        self->last_press_ = ButtonPress{GObjectPtr<GdkDevice>::share(device), event->button,
                                        static_cast<gint>(event->x_root),
                                        static_cast<gint>(event->y_root), event->time};
    }
    return FALSE;
}

gboolean WebViewWindow::on_button_release(GtkWidget*, GdkEventButton* event,
                                          gpointer self_pointer) {
    auto* self = static_cast<WebViewWindow*>(self_pointer);
    if (self->last_press_ && self->last_press_->button == event->button)
        self->last_press_.reset();
    return FALSE;
}

gboolean WebViewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self_pointer) {
    auto* self = static_cast<WebViewWindow*>(self_pointer);
    return self->callbacks_.on_close_request && self->callbacks_.on_close_request() ? TRUE : FALSE;
}

}  // namespace veltrin
