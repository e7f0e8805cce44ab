target_sources(vn_library PRIVATE library.cpp)
