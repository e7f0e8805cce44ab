# Widgets, input wrappers, shell panels and the about box body.
target_sources(quor_framework PRIVATE
  src/widgets/layout.cpp
  src/widgets/widgets.cpp
  src/widgets/input/input.cpp
  src/shell/panels.cpp
)
target_sources(quor_framework PRIVATE src/about/about.cpp)

# The companion product's logo of the about box, compiled in as bytes.
set(QUOR_ABOUT_LOGO ${CMAKE_CURRENT_SOURCE_DIR}/assets/companion_logo.png)
set(QUOR_ABOUT_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_about.cpp)
add_custom_command(
  OUTPUT ${QUOR_ABOUT_GENERATED}
  COMMAND quor_embed fonts ${QUOR_ABOUT_GENERATED} companion_logo=${QUOR_ABOUT_LOGO}
  DEPENDS quor_embed ${QUOR_ABOUT_LOGO}
  COMMENT "Embedding the about box logo"
  VERBATIM)
target_sources(quor_framework PRIVATE ${QUOR_ABOUT_GENERATED})
