#include "platform/tray_indicator.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "common/thread_name.h"
#include "platform/tray_icon_folder.h"

namespace veltrin {

namespace {

constexpr const char* kEntryIdKey = "veltrin-tray-entry-id";

// The indicator library's entry points, resolved once; the library stays loaded for good, since
// the object types it registers cannot be unloaded.
struct IndicatorLibrary {
    decltype(&app_indicator_new_with_path) create = nullptr;
    decltype(&app_indicator_set_status) set_status = nullptr;
    decltype(&app_indicator_set_menu) set_menu = nullptr;
    decltype(&app_indicator_set_title) set_title = nullptr;
    std::string error;
};

template <typename T>
bool resolve(void* library, const char* name, T& target, std::string& error) {
    target = reinterpret_cast<T>(dlsym(library, name));
    if (target == nullptr)
        error = std::string("missing ") + name;
    return target != nullptr;
}

const IndicatorLibrary& indicator_library() {
    static const IndicatorLibrary library = [] {
        IndicatorLibrary loaded;
        void* handle = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) {
            const char* reason = dlerror();
            loaded.error = reason != nullptr ? reason : "unknown error";
            return loaded;
        }
        std::string error;
        if (!resolve(handle, "app_indicator_new_with_path", loaded.create, error) ||
            !resolve(handle, "app_indicator_set_status", loaded.set_status, error) ||
            !resolve(handle, "app_indicator_set_menu", loaded.set_menu, error) ||
            !resolve(handle, "app_indicator_set_title", loaded.set_title, error)) {
            loaded.error = error;
        }
        return loaded;
    }();
    return library;
}

// Registers, on the calling thread, the object types that making and writing the icon needs, by
// making a pixel of it: the pixbuf type with its interfaces and the property types of its class.
void register_icon_types() {
    static constexpr unsigned char pixel[4] = {0, 0, 0, 0};
    pixbuf_from_rgba(1, 1, pixel);
}

void write_png(const std::string& path, int width, int height,
               std::span<const unsigned char> rgba) {
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4) {
        throw std::runtime_error("the tray icon is not a complete RGBA image");
    }
    const GObjectPtr<GdkPixbuf> pixbuf = pixbuf_from_rgba(width, height, rgba);
    GErrorPtr error;
    if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", error.out(), nullptr)) {
        throw std::runtime_error("cannot write the tray icon " + path + ": " + error.message());
    }
}

// The icon's private folder and its name in it, or the failure that the constructor reports.
struct PreparedIcon {
    std::string folder;
    std::string name;
    std::exception_ptr failure;
};

// The icon is handed to the tray host as a name in its own folder, which the item gives as its
// icon theme path: hosts look an item's icon up by name, and a path in its place is drawn as a
// missing icon by some. The folder's own name is unique to this launcher, so a host that keeps
// the pictures it looked up by name never shows another launcher's. A plain "<name>.png" in the
// folder is found by every kind of host, as an icon outside any theme.
std::string icon_name_of(const std::string& folder) {
    return std::filesystem::path(folder).filename().string();
}

PreparedIcon prepare_icon(int width, int height, std::span<const unsigned char> rgba) {
    PreparedIcon prepared;
    try {
        prepared.folder = make_tray_icon_folder([&](const std::string& folder) {
            write_png(folder + "/" + icon_name_of(folder) + ".png", width, height, rgba);
        });
        prepared.name = icon_name_of(prepared.folder);
    } catch (...) {
        prepared.failure = std::current_exception();
    }
    return prepared;
}

struct Preparation {
    const unsigned char* pixels;
    int width;
    int height;
    std::shared_future<PreparedIcon> icon;
};

std::mutex preparations_mutex;
// Never destroyed: a preparation thread may still run while the process ends.
std::map<std::string, Preparation>& preparations() {
    static auto* const instance = std::make_unique<std::map<std::string, Preparation>>().release();
    return *instance;
}

// The prepared icon for this id and these pixels, taken out so it is used once.
std::optional<std::shared_future<PreparedIcon>> take_preparation(
    const std::string& id, int width, int height, std::span<const unsigned char> rgba) {
    std::lock_guard guard(preparations_mutex);
    auto found = preparations().find(id);
    if (found == preparations().end())
        return std::nullopt;
    Preparation preparation = std::move(found->second);
    preparations().erase(found);
    if (preparation.pixels != rgba.data() || preparation.width != width ||
        preparation.height != height)
        return std::nullopt;
    return preparation.icon;
}

gboolean destroy_menu(gpointer menu) {
    gtk_widget_destroy(GTK_WIDGET(menu));
    g_object_unref(menu);
    return G_SOURCE_REMOVE;
}

// How long a present watcher has to take the icon before a fresh indicator is tried, unless it
// still owes an answer to the registration. A registration takes a few round trips on the
// session bus, well under this even under load.
constexpr guint kRegistrationGraceSeconds = 4;
// Fresh indicators tried in all, so a host that refuses every one is not flooded.
constexpr int kMaxFreshIndicators = 3;

bool same_layout(const std::vector<TrayMenuItem>& a, const std::vector<TrayMenuItem>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].is_separator() != b[i].is_separator())
            return false;
    }
    return true;
}

GObjectPtr<GtkMenu> build_menu(const std::vector<TrayMenuItem>& items, GCallback on_activate,
                               gpointer self) {
    auto menu = GObjectPtr<GtkMenu>::share(GTK_MENU(gtk_menu_new()));
    for (const TrayMenuItem& item : items) {
        GtkWidget* widget = nullptr;
        if (item.is_separator()) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(item.label.c_str());
            g_object_set_data_full(G_OBJECT(widget), kEntryIdKey, g_strdup(item.id.c_str()),
                                   g_free);
            g_signal_connect(widget, "activate", on_activate, self);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), widget);
    }
    gtk_widget_show_all(GTK_WIDGET(menu.get()));
    return menu;
}

// Changes the labels and ids of a menu of the same layout; only what differs is touched, so the
// tray host hears of the toggle entry alone.
void update_menu(GtkMenu* menu, const std::vector<TrayMenuItem>& items) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    size_t index = 0;
    for (GList* child = children; child != nullptr && index < items.size();
         child = child->next, ++index) {
        const TrayMenuItem& item = items[index];
        if (item.is_separator())
            continue;
        auto* widget = GTK_MENU_ITEM(child->data);
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kEntryIdKey));
        if (id == nullptr || item.id != id)
            g_object_set_data_full(G_OBJECT(widget), kEntryIdKey, g_strdup(item.id.c_str()),
                                   g_free);
        if (g_strcmp0(gtk_menu_item_get_label(widget), item.label.c_str()) != 0)
            gtk_menu_item_set_label(widget, item.label.c_str());
    }
    g_list_free(children);
}

// The object path the indicator library exports an item of this id at: its id with every
// character other than a letter, a digit or '_' made '_'.
std::string item_object_path(const std::string& id) {
    std::string path = "/org/ayatana/NotificationItem/";
    for (char c : id)
        path += g_ascii_isalnum(c) || c == '_' ? c : '_';
    return path;
}

}  // namespace

struct TrayIndicator::Registration {
    GObjectPtr<_AppIndicator> indicator;
    GObjectPtr<GtkMenu> menu;
    std::string object_path;
    bool said_waiting = false;
};

void prepare_tray_indicator(const std::string& id, int icon_width, int icon_height,
                            std::span<const unsigned char> icon_rgba) {
    auto promise = std::make_shared<std::promise<PreparedIcon>>();
    {
        std::lock_guard guard(preparations_mutex);
        preparations()[id] =
            Preparation{icon_rgba.data(), icon_width, icon_height, promise->get_future().share()};
    }
    register_icon_types();
    std::thread([promise, icon_width, icon_height, icon_rgba] {
        name_this_thread("veltrin-tray");
        indicator_library();  // loads the library; the result is kept for the constructor
        promise->set_value(prepare_icon(icon_width, icon_height, icon_rgba));
        // Once the icon is ready, so the tray never waits for it.
        remove_stale_tray_icon_folders();
    }).detach();
}

TrayIndicator::TrayIndicator(const std::string& id, const std::string& title, int icon_width,
                             int icon_height, std::span<const unsigned char> icon_rgba,
                             std::function<void(std::string_view)> on_activate)
    : on_activate_(std::move(on_activate)) {
    auto preparation = take_preparation(id, icon_width, icon_height, icon_rgba);
    PreparedIcon icon = preparation ? preparation->get() : PreparedIcon{};
    const IndicatorLibrary& library = indicator_library();
    if (!library.error.empty()) {
        if (!icon.folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(icon.folder, ignored);
        }
        throw std::runtime_error("the tray library libayatana-appindicator3 cannot be loaded: " +
                                 library.error);
    }
    if (!preparation)
        icon = prepare_icon(icon_width, icon_height, icon_rgba);
    if (icon.failure)
        std::rethrow_exception(icon.failure);
    icon_folder_ = icon.folder;
    icon_name_ = icon.name;
    id_ = id;
    title_ = title;
    // The first indicator is made once the watch is in place (see on_host_changed), so that the
    // watch sees the library's first registration go out.
    host_ = std::make_unique<TrayHostWatch>([this] { on_host_changed(); });
}

TrayIndicator::~TrayIndicator() {
    host_.reset();
    if (grace_timer_ != 0)
        g_source_remove(grace_timer_);
    for (Registration& registration : registrations_) {
        registration.indicator.reset();
        if (registration.menu)
            gtk_widget_destroy(GTK_WIDGET(registration.menu.get()));
    }
    std::error_code ignored;
    std::filesystem::remove_all(icon_folder_, ignored);
}

void TrayIndicator::add_registration() {
    const IndicatorLibrary& library = indicator_library();
    // The first indicator has the id itself; a fresh one needs an id of its own, since the stuck
    // one still holds the objects exported under the first.
    const std::string id = made_ == 0 ? id_ : id_ + "-" + std::to_string(made_ + 1);
    ++made_;
    auto indicator = GObjectPtr<_AppIndicator>::adopt(
        library.create(id.c_str(), icon_name_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                       icon_folder_.c_str()));
    if (!indicator) {
        spdlog::warn("The tray icon {} cannot be created", id);
        return;
    }
    if (!registrations_.empty())
        library.set_status(registrations_.back().indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    library.set_title(indicator.get(), title_.c_str());
    library.set_status(indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    Registration registration;
    registration.indicator = std::move(indicator);
    registration.object_path = item_object_path(id);
    registrations_.push_back(std::move(registration));
    if (!items_.empty())
        attach_menu(registrations_.back());
}

void TrayIndicator::attach_menu(Registration& registration) {
    GObjectPtr<GtkMenu> menu = build_menu(items_, G_CALLBACK(on_item_activate), this);
    indicator_library().set_menu(registration.indicator.get(), menu.get());
    // The old menu may be the one whose item is being activated right now: it goes once the
    // current event is over.
    if (GtkMenu* old = registration.menu.release())
        g_idle_add(destroy_menu, old);
    registration.menu = std::move(menu);
}

void TrayIndicator::set_menu(const std::vector<TrayMenuItem>& items) {
    const bool in_place = !items_.empty() && same_layout(items_, items);
    items_ = items;
    for (Registration& registration : registrations_) {
        if (in_place && registration.menu)
            update_menu(registration.menu.get(), items_);
        else
            attach_menu(registration);
    }
}

bool TrayIndicator::is_shown() const {
    return !registrations_.empty() && host_->host_registered() &&
           host_->item_accepted(registrations_.back().object_path);
}

void TrayIndicator::release_stuck_registrations() {
    if (registrations_.size() < 2)
        return;
    for (auto stuck = registrations_.begin(); stuck + 1 != registrations_.end(); ++stuck) {
        // The library takes its objects off the bus when it is disposed. Dropping our reference
        // is not enough: in the lost race the library keeps one of its own for good (its watch
        // of the host took it for a proxy it could not make), so it is disposed here; its dispose
        // may run again, and clears what it frees. The menu goes once the current event is over,
        // as in attach_menu.
        g_object_run_dispose(G_OBJECT(stuck->indicator.get()));
        stuck->indicator.reset();
        if (GtkMenu* menu = stuck->menu.release())
            g_idle_add(destroy_menu, menu);
    }
    registrations_.erase(registrations_.begin(), registrations_.end() - 1);
}

void TrayIndicator::start_grace_timer() {
    if (grace_timer_ != 0)
        g_source_remove(grace_timer_);
    grace_timer_ = g_timeout_add_seconds(
        kRegistrationGraceSeconds,
        [](gpointer self_pointer) {
            auto* self = static_cast<TrayIndicator*>(self_pointer);
            self->grace_timer_ = 0;
            self->on_grace_over();
            return G_SOURCE_REMOVE;
        },
        this);
}

void TrayIndicator::on_grace_over() {
    if (is_shown())
        return;
    // Only a registration the watcher has not taken is retried: a watcher that took the item
    // with no host to draw it gets nothing new until a host comes.
    if (!registrations_.empty() && host_->watcher_present() &&
        !host_->item_accepted(registrations_.back().object_path)) {
        Registration& current = registrations_.back();
        if (host_->registration_pending(current.object_path)) {
            if (!current.said_waiting) {
                current.said_waiting = true;
                spdlog::info(
                    "The tray host has not answered the tray icon's registration yet; "
                    "waiting for its answer");
            }
            start_grace_timer();
            return;
        }
        if (made_ - 1 < kMaxFreshIndicators) {
            spdlog::info("The tray host has not taken the tray icon; registering it again");
            add_registration();
            start_grace_timer();
            return;
        }
    }
    say_not_shown();
}

void TrayIndicator::say_not_shown() {
    if (!said_not_shown_) {
        said_not_shown_ = true;
        spdlog::info("No tray host shows the tray icon");
    }
}

void TrayIndicator::on_host_changed() {
    if (made_ == 0) {
        if (host_->ready()) {
            add_registration();
            start_grace_timer();
        }
        return;
    }
    const bool shown = is_shown();
    const bool watcher_present = host_->watcher_present();
    if (shown) {
        if (grace_timer_ != 0) {
            g_source_remove(grace_timer_);
            grace_timer_ = 0;
        }
        release_stuck_registrations();
        if (!said_shown_) {
            said_shown_ = true;
            spdlog::info("The tray host shows the tray icon");
        }
    } else if (was_shown_ || watcher_present != watcher_was_present_) {
        // A watcher that came or went, or an icon no longer shown: the library registers again
        // by itself where it can, and the grace time tells whether it did.
        start_grace_timer();
    }
    was_shown_ = shown;
    watcher_was_present_ = watcher_present;
}

void TrayIndicator::on_item_activate(GtkMenuItem* item, gpointer self_pointer) {
    auto* self = static_cast<TrayIndicator*>(self_pointer);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kEntryIdKey));
    if (id != nullptr && self->on_activate_)
        self->on_activate_(id);
}

}  // namespace veltrin
