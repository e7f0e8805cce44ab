target_sources(vn_app PRIVATE pipeline_ui.cpp)
