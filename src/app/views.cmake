target_sources(vn_app PRIVATE views.cpp)
