# Start-up, settings, App creation, per-frame driver and the shell contents (vn_app).
target_sources(vn_app PRIVATE app.cpp settings.cpp shell_panels.cpp later_stubs.cpp)
