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

#include "common/thread_name.h"

namespace veltrin {

namespace {

constexpr const char* kEntryIdKey = "veltrin-tray-entry-id";

// The indicator library's entry points, resolved once; the library stays loaded for good, since
// the object types it registers cannot be unloaded.
struct IndicatorLibrary {
    decltype(&app_indicator_new) create = nullptr;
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
        if (!resolve(handle, "app_indicator_new", loaded.create, error) ||
            !resolve(handle, "app_indicator_set_status", loaded.set_status, error) ||
            !resolve(handle, "app_indicator_set_menu", loaded.set_menu, error) ||
            !resolve(handle, "app_indicator_set_title", loaded.set_title, error)) {
            loaded.error = error;
        }
        return loaded;
    }();
    return library;
}

std::string make_private_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path base =
        runtime != nullptr && *runtime != '\0' ? runtime : g_get_tmp_dir();
    std::string pattern = (base / "veltrin-tray-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {  // created with mode 0700
        throw std::runtime_error("cannot create a folder for the tray icon in " + base.string());
    }
    return pattern;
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

// The icon's private folder and file, or the failure that the constructor reports.
struct PreparedIcon {
    std::string folder;
    std::string file;
    std::exception_ptr failure;
};

PreparedIcon prepare_icon(const std::string& id, int width, int height,
                          std::span<const unsigned char> rgba) {
    PreparedIcon prepared;
    try {
        prepared.folder = make_private_folder();
        prepared.file = prepared.folder + "/" + id + ".png";
        write_png(prepared.file, width, height, rgba);
    } catch (...) {
        if (!prepared.folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(prepared.folder, ignored);
        }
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

}  // namespace

void prepare_tray_indicator(const std::string& id, int icon_width, int icon_height,
                            std::span<const unsigned char> icon_rgba) {
    auto promise = std::make_shared<std::promise<PreparedIcon>>();
    {
        std::lock_guard guard(preparations_mutex);
        preparations()[id] =
            Preparation{icon_rgba.data(), icon_width, icon_height, promise->get_future().share()};
    }
    std::thread([promise, id, icon_width, icon_height, icon_rgba] {
        name_this_thread("veltrin-tray");
        indicator_library();  // loads the library; the result is kept for the constructor
        promise->set_value(prepare_icon(id, icon_width, icon_height, icon_rgba));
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
        icon = prepare_icon(id, icon_width, icon_height, icon_rgba);
    if (icon.failure)
        std::rethrow_exception(icon.failure);
    icon_folder_ = icon.folder;
    indicator_ = GObjectPtr<_AppIndicator>::adopt(
        library.create(id.c_str(), icon.file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!indicator_) {
        std::error_code ignored;
        std::filesystem::remove_all(icon_folder_, ignored);
        throw std::runtime_error("the tray icon cannot be created");
    }
    library.set_title(indicator_.get(), title.c_str());
    library.set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

TrayIndicator::~TrayIndicator() {
    indicator_.reset();
    if (menu_)
        gtk_widget_destroy(GTK_WIDGET(menu_.get()));
    std::error_code ignored;
    std::filesystem::remove_all(icon_folder_, ignored);
}

void TrayIndicator::set_menu(const std::vector<TrayMenuItem>& items) {
    auto menu = GObjectPtr<GtkMenu>::share(GTK_MENU(gtk_menu_new()));
    for (const TrayMenuItem& item : items) {
        GtkWidget* widget = nullptr;
        if (item.id.empty()) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(item.label.c_str());
            g_object_set_data_full(G_OBJECT(widget), kEntryIdKey, g_strdup(item.id.c_str()),
                                   g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), widget);
    }
    gtk_widget_show_all(GTK_WIDGET(menu.get()));
    indicator_library().set_menu(indicator_.get(), menu.get());
    // The old menu may be the one whose item is being activated right now: it goes once the
    // current event is over.
    if (GtkMenu* old = menu_.release())
        g_idle_add(destroy_menu, old);
    menu_ = std::move(menu);
}

void TrayIndicator::on_item_activate(GtkMenuItem* item, gpointer self_pointer) {
    auto* self = static_cast<TrayIndicator*>(self_pointer);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kEntryIdKey));
    if (id != nullptr && self->on_activate_)
        self->on_activate_(id);
}

}  // namespace veltrin
