// Desktop services: the locale, the colour-scheme preference and the folder picker.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>

#include "platform/platform.h"

namespace vn {

namespace {

bool g_gtk_ready = false;
bool g_gtk_tried = false;

// GTK is started only when the folder picker first needs it (UI thread).
bool ensure_gtk() {
    if (!g_gtk_tried) {
        g_gtk_tried = true;
        // Without a session bus the file chooser cannot store its own settings; keep them in memory
        // rather than trying to start a bus for every change.
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus == nullptr || *bus == '\0') ::setenv("GSETTINGS_BACKEND", "memory", 0);
        gtk_disable_setlocale();
        g_gtk_ready = gtk_init_check(nullptr, nullptr);
    }
    return g_gtk_ready;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// org.freedesktop.appearance color-scheme: 0 no preference, 1 dark, 2 light.
std::optional<bool> portal_preference() {
    // Without a session bus GIO would try to launch one; there is no portal to ask then.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') return std::nullopt;
    GError* error = nullptr;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (conn == nullptr) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    std::optional<bool> answer;
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
    if (reply != nullptr) {
        GVariant* v = nullptr;
        g_variant_get(reply, "(v)", &v);
        // Read wraps the value in one more variant than ReadOne does.
        while (v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
            GVariant* inner = g_variant_get_variant(v);
            g_variant_unref(v);
            v = inner;
        }
        if (v != nullptr) {
            if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
                guint32 scheme = g_variant_get_uint32(v);
                if (scheme == 1) answer = true;
                if (scheme == 2) answer = false;
            }
            g_variant_unref(v);
        }
        g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    g_object_unref(conn);
    return answer;
}

// GTK's own setting, read from the environment and settings.ini (no GTK start needed).
std::optional<bool> gtk_preference() {
    if (const char* t = std::getenv("GTK_THEME")) {
        std::string theme = lower(t);
        if (theme.find(":dark") != std::string::npos || theme.ends_with("-dark")) return true;
    }
    std::filesystem::path ini;
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c) ini = std::filesystem::path(c);
    else if (const char* h = std::getenv("HOME"); h && *h) ini = std::filesystem::path(h) / ".config";
    else return std::nullopt;
    auto text = read_file(ini / "gtk-3.0" / "settings.ini");
    if (!text) return std::nullopt;
    std::optional<bool> answer;
    std::size_t pos = 0;
    while (pos < text->size()) {
        std::size_t end = text->find('\n', pos);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(pos, end - pos);
        pos = end + 1;
        line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); }),
                   line.end());
        line = lower(line);
        if (line == "gtk-application-prefer-dark-theme=1" || line == "gtk-application-prefer-dark-theme=true")
            return true;
        if (line.starts_with("gtk-theme-name=") && line.find("dark") != std::string::npos) answer = true;
    }
    return answer;
}

}  // namespace

void init_locale() {
    std::setlocale(LC_CTYPE, "");
    gtk_disable_setlocale();
}

std::optional<bool> system_prefers_dark() {
    if (auto p = portal_preference()) return p;
    return gtk_preference();
}

std::optional<std::string> pick_folder(const std::string& title, const std::string& cancel, const std::string& accept) {
    if (const char* scripted = std::getenv("VORNETTA_PICK_FOLDER")) {
        if (*scripted == '\0') return std::nullopt;
        return std::string(scripted);
    }
    if (!ensure_gtk()) return std::nullopt;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                    cancel.c_str(), GTK_RESPONSE_CANCEL, accept.c_str(),
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::string(name);
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return chosen;
}

}  // namespace vn
