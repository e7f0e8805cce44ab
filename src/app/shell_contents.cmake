# Shell contents besides shell_panels.cpp (listed in shell.cmake): sidebar, filter band, section state and the
# shell's small widgets (vn_app).
target_sources(vn_app PRIVATE sidebar.cpp filter_band.cpp sections.cpp shell_widgets.cpp)
