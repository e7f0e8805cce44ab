// Open or closed state of the collapsible sections of the sidebar and the inspector, kept in App::open_sections.
// Ids are fixed texts of the program, compared byte for byte. UI thread only.
//   sidebar:   "dossiers", "filtres", "collections"
//   inspector: "histogramme", "ia_locale", "ajustements", "evaluation", "iptc", "metadonnees"
#pragma once

#include <string_view>

#include "app/app.h"

namespace vn {

// True when the id has no entry or its closed flag is off: every section starts open.
bool is_section_open(const App& app, std::string_view id);
// Inverts the entry's closed flag; without an entry, inserts it closed (the first toggle closes the section).
void toggle_section(App& app, std::string_view id);

}  // namespace vn
