target_sources(vn_library PRIVATE library.cpp)
target_sources(vn_app PRIVATE shortcuts.cpp)
