target_sources(vn_app PRIVATE app.cpp)
