# Compiles the fonts and the line icons into quor_framework: a host tool turns the files into C++ sources at build time.
# Nothing is read from disk at run time.
add_executable(quor_embed ${CMAKE_CURRENT_LIST_DIR}/embed_files.cpp)

set(QUOR_NODE_MODULES ${PROJECT_SOURCE_DIR}/node_modules)
set(QUOR_GEIST_DIR ${QUOR_NODE_MODULES}/geist/dist/fonts)
set(QUOR_FALLBACK_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)  # Debian's fonts-dejavu-core

set(QUOR_FONT_ARGS
  geist_regular=${QUOR_GEIST_DIR}/geist-sans/Geist-Regular.ttf
  geist_medium=${QUOR_GEIST_DIR}/geist-sans/Geist-Medium.ttf
  geist_semibold=${QUOR_GEIST_DIR}/geist-sans/Geist-SemiBold.ttf
  geist_italic=${QUOR_GEIST_DIR}/geist-sans/Geist-Italic.ttf
  geist_mono_regular=${QUOR_GEIST_DIR}/geist-mono/GeistMono-Regular.ttf
  geist_mono_medium=${QUOR_GEIST_DIR}/geist-mono/GeistMono-Medium.ttf
  dejavu_sans=${QUOR_FALLBACK_FONT})
set(QUOR_FONT_FILES)
foreach(arg IN LISTS QUOR_FONT_ARGS)
  string(REGEX REPLACE "^[^=]*=" "" file "${arg}")
  list(APPEND QUOR_FONT_FILES ${file})
endforeach()

# The 126 icon names in ascending byte order; "unlock" is the set's "lock-open" drawing.
set(QUOR_ICON_NAMES
  app-window archive archive-restore arrow-down arrow-left arrow-right arrow-right-left arrow-up audio-waveform
  axis-3d book-a book-open car chart-bar chart-column chart-line chart-scatter check chevron-down chevron-left
  chevron-right chevron-up circle-check circle-dot circle-gauge circle-help clipboard-list clock copy
  corner-down-right corner-left-up crosshair download ellipsis eye eye-off file-archive file-code file-cog
  file-down file-lock file-pen-line file-plus file-text film filter fingerprint flag folder folder-git-2
  folder-open folder-plus gauge git-compare-arrows globe grid-2x2 hard-drive hash history house image info
  key-round keyboard languages layout-grid link list list-ordered loader-circle lock log-out map map-pin merge
  moon mountain move-horizontal move-up-right music palette panel-left panel-left-open panel-right pause pencil
  pencil-ruler pin play plug plus replace rotate-3d rotate-cw route ruler satellite-dish save scissors search
  settings shield-alert shield-check shield-x sigma sparkles square-function star sun sun-moon sunrise table
  terminal timer trash-2 trending-up triangle-alert type undo-2 unlock unplug video waves x zoom-in zoom-out)
set(QUOR_ICON_ARGS)
set(QUOR_ICON_FILES)
foreach(name IN LISTS QUOR_ICON_NAMES)
  set(drawing ${name})
  if(name STREQUAL "unlock")
    set(drawing lock-open)
  endif()
  set(file ${QUOR_NODE_MODULES}/lucide-static/icons/${drawing}.svg)
  list(APPEND QUOR_ICON_ARGS ${name}=${file})
  list(APPEND QUOR_ICON_FILES ${file})
endforeach()

set(QUOR_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QUOR_GENERATED_DIR})
add_custom_command(
  OUTPUT ${QUOR_GENERATED_DIR}/embedded_fonts.cpp
  COMMAND quor_embed fonts ${QUOR_GENERATED_DIR}/embedded_fonts.cpp ${QUOR_FONT_ARGS}
  DEPENDS quor_embed ${QUOR_FONT_FILES}
  COMMENT "Embedding the interface fonts"
  VERBATIM)
add_custom_command(
  OUTPUT ${QUOR_GENERATED_DIR}/embedded_icons.cpp
  COMMAND quor_embed icons ${QUOR_GENERATED_DIR}/embedded_icons.cpp ${QUOR_ICON_ARGS}
  DEPENDS quor_embed ${QUOR_ICON_FILES}
  COMMENT "Embedding the line icons"
  VERBATIM)
target_sources(quor_framework PRIVATE
  ${QUOR_GENERATED_DIR}/embedded_fonts.cpp
  ${QUOR_GENERATED_DIR}/embedded_icons.cpp)
