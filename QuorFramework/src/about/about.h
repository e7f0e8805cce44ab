// The body of an application's about box: rights notice and link, the experimental-software notice, the
// licences of the components the application is built from, and the companion product with its logo.
// The application draws its own header above it and its own controls below it. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "textures/textures.h"

namespace quor {

// One component (or online service) and its licence, typically an SPDX expression.
struct LicenceRow {
    std::string name;
    std::string licence;
};

struct AboutInfo {
    std::string version;
    std::vector<LicenceRow> components;  // the application's own rows, after the framework's
    std::vector<LicenceRow> services;    // online services and data sources; may be empty
    std::string name;
    std::string tagline;
    std::string rights_notice;
    std::string site_label;
    std::string site_url;
};

// The framework's own rows, listed before the application's: what the framework itself is built from.
const std::vector<LicenceRow>& framework_licence_rows();

// Draws the body at the current place, full available width. Fills `logo` on first use (the embedded PNG, or a
// 1 x 1 transparent texture when it cannot be decoded) and never again while it is filled.
void show_about_body(std::optional<Texture>& logo, const AboutInfo& info);

// Opens `url` in the default browser (xdg-open, started with an argument vector). Addresses with another
// scheme than http and https are refused. False when nothing could be started, nor the thread that reaps it.
bool open_url(const std::string& url);

}  // namespace quor
