# Texts and numbers, palettes, appearance, zoom keys, fonts, icons and textures of quor_framework.
target_sources(quor_framework PRIVATE
  src/i18n/i18n.cpp
  src/theme/palettes.cpp
  src/theme/appearance.cpp
  src/theme/fonts.cpp
  src/theme/zoom.cpp
  src/icons/icons.cpp
  src/textures/textures.cpp)
# Debian's libimgui.a leaves stb_truetype and stb_rect_pack (used by its font atlas) to libstb, which
# imgui_system (linked in CMakeLists.txt above) brings after it.
target_link_libraries(quor_framework PUBLIC PkgConfig::SDL2 PkgConfig::SDL2_IMAGE)
include(${CMAKE_CURRENT_LIST_DIR}/cmake/embed.cmake)
