target_sources(vn_app PRIVATE app.cpp shell_panels.cpp later_stubs.cpp)
