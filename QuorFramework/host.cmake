# Window options, the per-frame host services and the SDL2 + OpenGL3 window host.
target_sources(quor_framework PRIVATE src/host/host.cpp src/host/window_host.cpp)
target_link_libraries(quor_framework PRIVATE stb_system)
