// The status-bar item (AppIndicator) and its menus.
#include "platform/linux/gtk/gtk_shell_private.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <filesystem>
#include <string>

namespace tarv::platform::gtk {

// --- status-bar item --------------------------------------------------

namespace {

// Without a status-bar host the indicator falls back to a legacy tray icon,
// which only appears when an X tray manager owns the screen's tray selection.
bool legacy_tray_present() {
  // Only an X11 display can have an X tray manager, so with no display or any other kind of
  // display the legacy fallback counts as absent.
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // The selection name carries the screen number, as the system-tray protocol has it: screen 0
  // gives "_NET_SYSTEM_TRAY_S0".
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // A tray manager exists exactly when some client owns that selection; None means nobody holds
  // it.
  return XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, name.c_str())) != None;
}

// Finds an item from its indicator's signals, which may outlive the entry.
struct TrayLink {
  GtkShell::Impl* impl;
  // The id is held by value and looked up in the map on each signal, since entries are erased and
  // replaced under the same id.
  std::string id;
};

// An icon file beside a "hicolor" theme folder is shown by name from that
// folder, so a panel picks the size it wants; any other file by its path.
void apply_icon(AppIndicator* indicator, const std::string& icon_path) {
  // An empty path leaves the current icon, so a new item keeps the "network-vpn" theme icon it was
  // created with.
  if (icon_path.empty()) return;
  const std::filesystem::path path(icon_path);
  std::error_code ec;
  // An error from the check counts as no folder and falls through to the by-path branch. Example:
  // "/opt/x/icons/tarv.png" beside a "/opt/x/icons/hicolor" folder sets the theme path
  // "/opt/x/icons" and the icon name "tarv".
  if (std::filesystem::is_directory(path.parent_path() / "hicolor", ec)) {
    app_indicator_set_icon_theme_path(indicator, path.parent_path().c_str());
    // The stem drops the extension because a theme icon is looked up by name; "TARV" is passed as
    // the icon's description text.
    app_indicator_set_icon_full(indicator, path.stem().c_str(), "TARV");
  } else {
    app_indicator_set_icon_full(indicator, icon_path.c_str(), "TARV");
  }
}

}  // namespace

// Items carry no symbol images here: dbusmenu through AppIndicator shows
// text menus, so MenuItemSpec::symbol is ignored.

GtkWidget* GtkShell::Impl::build_menu(const MenuSpec& spec) {
  // Builds one menu level from the spec and recurses into submenus; an empty spec gives an empty
  // menu. Only Normal and Check items report activation.
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : spec) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItemSpec::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItemSpec::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItemSpec::Kind::Submenu:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        // The submenu comes from the same method, so its items get the same id handling at every
        // depth.
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.children));
        break;
      case MenuItemSpec::Kind::Normal:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    // Separators and submenu headers take the enabled flag too.
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind == MenuItemSpec::Kind::Normal || item.kind == MenuItemSpec::Kind::Check) {
      // The id is stored on the widget as a copy freed with it, so the handler needs nothing from
      // the spec once the menu is built.
      g_object_set_data_full(G_OBJECT(widget), "tarv-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tarv-id"));
                         // Activation passes the item's id to the menu_event hook on the GTK main
                         // thread; with no hook the click is dropped.
                         if (id != nullptr && impl->hooks.menu_event) impl->hooks.menu_event(id);
                       }),
                       this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  // Makes the whole tree visible before the indicator receives it.
  gtk_widget_show_all(menu);
  return menu;
}

ShellStatus GtkShell::tray_create(const TraySpec& spec) {
  return impl_->on_main<ShellStatus>(
      [impl = impl_.get(), spec]() -> ShellStatus {
        // Ids are unique per shell; a second create with the same id fails and leaves the first
        // item untouched.
        if (impl->trays.contains(spec.id)) return std::unexpected("status-bar item exists: " + spec.id);
        TrayEntry entry;
        // This theme icon name stays in place when spec.icon_path is empty.
        entry.indicator = app_indicator_new(spec.id.c_str(), "network-vpn", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        apply_icon(entry.indicator, spec.icon_path);
        entry.menu = impl->build_menu(spec.menu);
        // gtk_menu_new returns a floating reference; sinking it gives the entry its own reference,
        // which tray_set_menu and tray_remove later release.
        g_object_ref_sink(entry.menu);
        app_indicator_set_menu(entry.indicator, GTK_MENU(entry.menu));
        // The tooltip text is set as the indicator's title.
        app_indicator_set_title(entry.indicator, spec.tooltip.c_str());
        app_indicator_set_status(entry.indicator, APP_INDICATOR_STATUS_ACTIVE);
        impl->trays[spec.id] = entry;
        g_signal_connect_data(entry.indicator, "connection-changed",
                              G_CALLBACK(+[](AppIndicator* indicator, gboolean connected, gpointer data) {
                                auto* link = static_cast<TrayLink*>(data);
                                auto it = link->impl->trays.find(link->id);
                                // The pointer check keeps a signal from a removed item from
                                // marking a newer item that was created under the same id.
                                if (it != link->impl->trays.end() && it->second.indicator == indicator)
                                  it->second.connected = connected != FALSE;
                              }),
                              new TrayLink(impl, spec.id),
                              [](gpointer data, GClosure*) { delete static_cast<TrayLink*>(data); },
                              GConnectFlags(0));
        return {};
      },
      std::unexpected(std::string(kGoneError)));
}

// Answers false both for an unknown id and once the event loop has ended.
bool GtkShell::tray_exists(std::string_view id) {
  std::string name(id);
  return impl_->on_main<bool>([impl = impl_.get(), name] { return impl->trays.contains(name); }, false);
}

ShellStatus GtkShell::tray_set_menu(std::string_view id, const MenuSpec& menu) {
  std::string name(id);
  return impl_->on_main<ShellStatus>(
      [impl = impl_.get(), name, menu]() -> ShellStatus {
        auto it = impl->trays.find(name);
        if (it == impl->trays.end()) return std::unexpected("no status-bar item " + name);
        // The whole menu is rebuilt from the spec rather than edited, and the new one is installed
        // before the entry's reference to the old one is dropped.
        GtkWidget* fresh = impl->build_menu(menu);
        g_object_ref_sink(fresh);
        app_indicator_set_menu(it->second.indicator, GTK_MENU(fresh));
        g_object_unref(it->second.menu);
        it->second.menu = fresh;
        return {};
      },
      std::unexpected(std::string(kGoneError)));
}

ShellStatus GtkShell::tray_set_icon(std::string_view id, const std::string& icon_path) {
  std::string name(id);
  return impl_->on_main<ShellStatus>(
      [impl = impl_.get(), name, icon_path]() -> ShellStatus {
        auto it = impl->trays.find(name);
        if (it == impl->trays.end()) return std::unexpected("no status-bar item " + name);
        // An empty icon_path leaves the icon unchanged and still answers success.
        apply_icon(it->second.indicator, icon_path);
        return {};
      },
      std::unexpected(std::string(kGoneError)));
}

ShellStatus GtkShell::tray_set_tooltip(std::string_view id, const std::string& tooltip) {
  std::string name(id);
  return impl_->on_main<ShellStatus>(
      [impl = impl_.get(), name, tooltip]() -> ShellStatus {
        auto it = impl->trays.find(name);
        if (it == impl->trays.end()) return std::unexpected("no status-bar item " + name);
        app_indicator_set_title(it->second.indicator, tooltip.c_str());
        return {};
      },
      std::unexpected(std::string(kGoneError)));
}

ShellStatus GtkShell::tray_set_title(std::string_view id, const std::optional<std::string>& title) {
  std::string name(id);
  return impl_->on_main<ShellStatus>(
      [impl = impl_.get(), name, title]() -> ShellStatus {
        auto it = impl->trays.find(name);
        if (it == impl->trays.end()) return std::unexpected("no status-bar item " + name);
        // With no title, the label is cleared by setting it empty; the second argument, the width
        // guide, is always empty.
        app_indicator_set_label(it->second.indicator, title ? title->c_str() : "", "");
        return {};
      },
      std::unexpected(std::string(kGoneError)));
}

bool GtkShell::tray_remove(std::string_view id) {
  std::string name(id);
  return impl_->on_main<bool>(
      [impl = impl_.get(), name] {
        auto it = impl->trays.find(name);
        if (it == impl->trays.end()) return false;
        // Passive status asks the host to hide the item before the shell drops its references to
        // the indicator and the menu.
        app_indicator_set_status(it->second.indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(it->second.indicator);
        g_object_unref(it->second.menu);
        // After the erase, any later connection-changed for this id finds nothing to update.
        impl->trays.erase(it);
        return true;
      },
      false);
}

bool GtkShell::tray_is_shown(std::string_view id) {
  std::string name(id);
  return impl_->on_main<bool>(
      [impl = impl_.get(), name] {
        auto it = impl->trays.find(name);
        // An item counts as shown when a host registered it or, failing that, when an X tray
        // manager can hold the fallback icon; for example, an unregistered item on a non-X11
        // display reports false.
        return it != impl->trays.end() && (it->second.connected || legacy_tray_present());
      },
      false);
}

}  // namespace tarv::platform::gtk
