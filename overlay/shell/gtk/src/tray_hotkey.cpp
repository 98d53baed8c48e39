/*
 * Binds a global hotkey through keybinder and builds a tray icon with its menu, both for GtkApp.
 * register_hotkey turns the shortcut text into a GTK accelerator, binds it and tells held_key_
 * which key to watch; on_hotkey then calls fire_hotkey for the presses that held_key lets through.
 * create_tray turns the icon's items into menu entries whose signals lead to tray_clicked or exit.
 * Both store the caller's handler in the app.
 */
#include <keybinder.h>

#include "gtk_app_impl.hpp"

namespace kvn_shell_gtk {

std::optional<std::string> gtk_accelerator(std::string_view text) {
  std::string out, key;
  size_t start = 0;
  std::vector<std::string> parts;
  // The <= lets a trailing plus yield an empty last part: "Ctrl+" splits into "Ctrl" and "". Empty
  // text gives one empty part. Both are then refused for having an empty key.
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  // All parts but the last are modifiers, matched without regard to ASCII case and written in the
  // order given: "CmdOrCtrl+Shift+B" becomes "<Ctrl><Shift>B". Note that "cmd" alone maps to
  // Super, not Ctrl.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = parts[i];
    for (auto& c : m) c = static_cast<char>(g_ascii_tolower(c));
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
      out += "<Ctrl>";
    else if (m == "shift")
      out += "<Shift>";
    else if (m == "alt" || m == "option")
      out += "<Alt>";
    else if (m == "super" || m == "cmd" || m == "command" || m == "meta")
      out += "<Super>";
    else
      return std::nullopt;
  }
  key = parts.back();
  if (key.empty()) return std::nullopt;
  // A single letter is raised so that "b" and "B" give the same accelerator. Longer names keep
  // their case because GDK key names are case-sensitive.
  if (key.size() == 1) key[0] = static_cast<char>(g_ascii_toupper(key[0]));
  if (gdk_keyval_from_name(key.c_str()) == GDK_KEY_VoidSymbol) return std::nullopt;
  return out + key;
}

namespace {
void on_hotkey(const char*, void* data) {
  // keybinder reports presses only, auto-repeats included; they arrive on
  // the main loop. One hold is one press.
  auto* app = static_cast<GtkApp*>(data);
  if (app->held_key().press()) app->fire_hotkey();
}
}  // namespace

Status GtkApp::register_hotkey(std::string_view accelerator,
                               std::function<void(std::string_view, kvn_shell::KeyState)> on_key) {
  auto accel = gtk_accelerator(accelerator);
  if (!accel) return kvn_shell::fail("invalid hotkey `" + std::string(accelerator) + "`");
  if (hotkey_handler_) return kvn_shell::fail("a hotkey is already registered");
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return kvn_shell::fail("global hotkeys need an X11 display");
  // Static because keybinder is set up once for the whole process, however many times a
  // registration is tried.
  static bool initialised = false;
  if (!initialised) {
    keybinder_init();
    // Debian's keybinder only fires Ctrl+Shift+<letter> with raw accelerators.
    keybinder_set_use_cooked_accelerators(FALSE);
    initialised = true;
  }
  hotkey_text_ = std::string(accelerator);
  hotkey_handler_ = std::move(on_key);
  if (!keybinder_bind(accel->c_str(), &on_hotkey, this)) {
    // A set handler marks the hotkey as taken, so it is cleared here to let the caller try another
    // shortcut.
    hotkey_handler_ = nullptr;
    return kvn_shell::fail("the hotkey `" + hotkey_text_ + "` is held by another application");
  }
  guint keyval = 0;
  GdkModifierType mods{};
  // keybinder_bind returns only success or failure, so the key value for held_key_ is parsed from
  // the same text. The modifiers are not used.
  gtk_accelerator_parse(accel->c_str(), &keyval, &mods);
  held_key_.watch(gdk_display_get_default(), keyval);
  return kvn_shell::ok_status();
}


namespace {

// Holds its own copy of the item id, because a click comes long after create_tray has returned.
// The signal's destroy notify deletes it when the handler is disconnected or the menu item goes.
struct TrayClick {
  GtkApp* app;
  std::string id;
};

void on_tray_item(GtkMenuItem*, gpointer data) {
  auto* c = static_cast<TrayClick*>(data);
  c->app->tray_clicked(c->id);
}

void on_tray_quit(GtkMenuItem*, gpointer data) { static_cast<GtkApp*>(data)->exit(0); }

}  // namespace

Status GtkApp::create_tray(const kvn_shell::TrayIcon& icon, std::function<void(std::string_view)> on_click) {
  if (indicator_) return kvn_shell::fail("the tray icon exists already");
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return kvn_shell::fail("cannot create the tray menu");
  for (const auto& item : icon.items) {
    GtkWidget* mi = nullptr;
    switch (item.kind) {
      case kvn_shell::TrayItem::Kind::Separator:
        mi = gtk_separator_menu_item_new();
        break;
      case kvn_shell::TrayItem::Kind::Quit:
        // The temporary string built for an empty label lives until the end of this whole
        // statement, so its c_str() is valid during the call.
        mi = gtk_menu_item_new_with_label(item.label.empty() ? ("Quit " + config_.product_name).c_str()
                                                             : item.label.c_str());
        if (mi) g_signal_connect(mi, "activate", G_CALLBACK(on_tray_quit), this);
        break;
      case kvn_shell::TrayItem::Kind::Normal:
        mi = gtk_menu_item_new_with_label(item.label.c_str());
        if (mi)
          g_signal_connect_data(mi, "activate", G_CALLBACK(on_tray_item), new TrayClick{this, item.id},
                                [](gpointer d, GClosure*) { delete static_cast<TrayClick*>(d); }, GConnectFlags(0));
        break;
    }
    if (!mi) {
      // Destroying the menu also takes down the items appended so far, and with them their
      // TrayClick data.
      gtk_widget_destroy(menu);
      return kvn_shell::fail("cannot create the tray menu item `" + item.label + "`");
    }
    gtk_widget_set_sensitive(mi, item.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  std::string id = config_.identifier + "." + icon.id;
  AppIndicator* ind =
      app_indicator_new(id.c_str(), config_.icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!ind) {
    gtk_widget_destroy(menu);
    return kvn_shell::fail("cannot create the tray icon");
  }
  if (!icon_theme_path_.empty()) app_indicator_set_icon_theme_path(ind, icon_theme_path_.c_str());
  app_indicator_set_title(ind, icon.tooltip.c_str());
  app_indicator_set_menu(ind, GTK_MENU(menu));
  // A new indicator starts out passive, which keeps it hidden; it is made active once its title
  // and menu are in place.
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  // Set only at the end, so a failed attempt does not block a later one.
  indicator_ = ind;
  tray_handler_ = std::move(on_click);
  return kvn_shell::ok_status();
}

}  // namespace kvn_shell_gtk
