target_sources(vn_app PRIVATE pipeline_ui.cpp)
# The App-side wrappers of the decoding threads live in vn_library: open_folder starts and stops them.
target_sources(vn_library PRIVATE decode_workers.cpp)
