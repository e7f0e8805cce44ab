# Photo library: records, state file, orderings, displayed list, actions, folder opening, saving, bursts.
target_sources(vn_library PRIVATE orderings.cpp displayed_list.cpp actions.cpp folder.cpp bursts.cpp)
# Its UI-thread interface pieces: keyboard shortcuts, the variables help, the scope selector.
target_sources(vn_app PRIVATE shortcuts.cpp variables_window.cpp scope_selector.cpp)
