#pragma once
// A tray icon with a menu, as an application indicator. The indicator library is loaded when the
// first icon is built, so the launcher links nothing of it. Main thread only.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "platform/gobject_ptr.h"

struct _AppIndicator;

namespace veltrin {

// One entry of a tray menu.
struct TrayMenuItem {
    std::string id;  // empty for a separator
    std::string label;

    bool is_separator() const { return id.empty(); }
};

class TrayIndicator {
  public:
    // Throws std::runtime_error when the indicator library cannot be loaded or the icon cannot be
    // written. The icon is given as RGBA pixels (not premultiplied) and written as a PNG into a
    // folder of its own that only this user can read.
    TrayIndicator(const std::string& id, const std::string& title, int icon_width, int icon_height,
                  std::span<const unsigned char> icon_rgba,
                  std::function<void(std::string_view item_id)> on_activate);
    ~TrayIndicator();
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

    // Replaces the whole menu.
    void set_menu(const std::vector<TrayMenuItem>& items);

    // The folder that holds the icon file.
    const std::string& icon_folder() const { return icon_folder_; }

  private:
    static void on_item_activate(GtkMenuItem* item, gpointer self);

    std::function<void(std::string_view)> on_activate_;
    std::string icon_folder_;
    GObjectPtr<_AppIndicator> indicator_;
    GObjectPtr<GtkMenu> menu_;
};

}  // namespace veltrin
