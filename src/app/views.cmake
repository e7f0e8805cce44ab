target_sources(vn_app PRIVATE views.cpp view_geometry.cpp)
