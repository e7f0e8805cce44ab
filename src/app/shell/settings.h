// The settings file: the application data folder, reading "settings.json" (with the legacy "settings.txt")
// and writing it back. The `Settings` record itself is declared in app/app.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "platform/platform.h"

namespace vn {

// The folder "Vornetta" of the settings base (platform/platform.h), created with its ancestors when
// missing; nothing when it cannot be created. Called at start-up and at every save.
std::optional<std::filesystem::path> app_data_dir();

// Start-up reading: "settings.json", else "settings.txt" for hide_about_on_startup only, else defaults.
Settings load_settings();
Settings load_settings_from(const std::filesystem::path& dir);

// Writes the whole record to "settings.json"; failures are silent (a read-only file is left as it is).
void save_settings(const Settings& settings);
WriteResult save_settings_to(const std::filesystem::path& dir, const Settings& settings);

// The file's text and its parts, exposed for tests.
std::optional<Settings> parse_settings_json(std::string_view text);   // nothing when invalid in any way
std::optional<bool> parse_legacy_hide_about(std::string_view text);   // the last valid line, if any
std::string settings_to_json(const Settings& settings);
// Shortest decimal text that reads back as the same 32-bit float; whole numbers get ".0" (13.0).
std::string format_float_shortest(float value);

}  // namespace vn
