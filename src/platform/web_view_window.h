#pragma once
// One toplevel GTK window holding a WebKit web view that shows pages of the application's own URI
// scheme only. Navigation away from that scheme is refused in every frame; window.open of an
// http(s) address is handed to a callback instead of opening anything. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app_scheme.h"
#include "platform/gobject_ptr.h"

namespace veltrin {

// The script value of the last long answer, kept by the window so that an answer that repeats it
// reuses it.
struct RepeatedAnswer {
    GObjectPtr<JSCContext> context;
    std::string text;
    GObjectPtr<JSCValue> value;
};

// The answer channel of one page message: send() is called at most once, on the main thread; the
// object itself may be let go of on any thread.
class ScriptReply {
  public:
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context,
                std::weak_ptr<RepeatedAnswer> repeated = {});
    ScriptReply(ScriptReply&& other) noexcept;
    ScriptReply& operator=(ScriptReply&&) = delete;
    ScriptReply(const ScriptReply&) = delete;
    ScriptReply& operator=(const ScriptReply&) = delete;
    ~ScriptReply();

    // Resolves the page's promise with the text.
    void send(const std::string& text);

  private:
    JSCValue* value_for(const std::string& text, GObjectPtr<JSCValue>& fresh);

    ScriptMessageReplyPtr reply_;
    GObjectPtr<JSCContext> context_;
    std::weak_ptr<RepeatedAnswer> repeated_;
};

class WebViewWindow {
  public:
    struct Settings {
        std::string title;
        int width = 800;
        int height = 600;
        int min_width = 0;
        int min_height = 0;
        bool centred = false;
        bool decorated = true;
        bool resizable = true;
        // RGBA pixels (not premultiplied) of the window icon; may be empty.
        int icon_width = 0;
        int icon_height = 0;
        std::span<const unsigned char> icon_rgba;
        std::string scheme;           // the application's URI scheme, e.g. "veltrin"
        std::string host;             // the host its pages use, e.g. "localhost"
        std::string user_script;      // injected at document start into the top frame
        std::string message_channel;  // window.webkit.messageHandlers.<name>
    };

    struct Callbacks {
        SchemeHandler serve;
        // A message of the page (its text) with the channel for the answer.
        std::function<void(std::string message, ScriptReply reply)> on_message;
        // window.open of an http(s) address.
        std::function<void(const std::string& uri)> on_external_open;
        // The window manager (or anything else) asks to close; true keeps the window.
        std::function<bool()> on_close_request;
        // Once, when the first load of one of the application's pages has finished and the
        // engine has drawn a frame of it since.
        std::function<void()> on_page_drawn;
    };

    WebViewWindow(Settings settings, Callbacks callbacks);
    ~WebViewWindow();
    WebViewWindow(const WebViewWindow&) = delete;
    WebViewWindow& operator=(const WebViewWindow&) = delete;

    // Loads a page of the application's scheme, e.g. "index.html".
    void load_page(std::string_view page);
    void show_initially(bool focus);

    // The address the view reports: while a load is under way, the one being loaded, though the
    // page before it still runs until that load commits. Empty before the first load.
    std::string current_uri() const;
    // Whether an address belongs to the application's own pages.
    bool is_app_uri(std::string_view uri) const;
    // Whether the document that runs in the top frame now is one of the application's own pages:
    // decided by the address of the last load that committed, not by one still under way.
    bool shows_app_page() const { return is_app_uri(committed_uri_); }

    void show();
    void hide();
    void minimize();
    void unminimize();
    void focus();
    bool is_visible() const;

    // Starts a move with the pointer from the web view's last button press, while that button is
    // still held; false without one (never pressed, already released, or already moving).
    bool start_drag();
    void toggle_maximize();
    bool is_maximized() const;
    bool is_minimized() const;
    bool is_focused() const;
    bool is_decorated() const;
    bool is_resizable() const;
    bool is_fullscreen() const;
    int scale_factor() const;
    std::string title() const;
    std::pair<int, int> inner_size() const;  // logical pixels
    std::pair<int, int> outer_size() const;
    std::pair<int, int> inner_position() const;
    std::pair<int, int> outer_position() const;

    // Calls `body` as an async function in the page with string arguments passed as values (never
    // spliced into the source). `done` gets the JSON of the result, or the error message.
    using ScriptDone = std::function<void(bool ok, std::string json_or_error)>;
    void call_function(std::string_view body,
                       const std::vector<std::pair<std::string, std::string>>& arguments,
                       ScriptDone done = {});

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

  private:
    struct ButtonPress {
        GObjectPtr<GdkDevice> device;
        guint button = 0;
        gint x_root = 0;
        gint y_root = 0;
        guint32 time = 0;
    };

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*,
                                      WebKitScriptMessageReply*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

    void open_externally(const std::string& uri);
    void report_drawn_page();
    bool still_held(const ButtonPress& press) const;

    Settings settings_;
    Callbacks callbacks_;
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitUserContentManager> content_;
    GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list; destroyed in the destructor
    WebKitWebView* view_ = nullptr;
    std::optional<ButtonPress> last_press_;
    std::string committed_uri_;
    bool page_drawn_reported_ = false;
    // Replies made from here refer to it weakly: the last one may be let go of on any thread.
    std::shared_ptr<RepeatedAnswer> repeated_answer_ = std::make_shared<RepeatedAnswer>();
};

}  // namespace veltrin
