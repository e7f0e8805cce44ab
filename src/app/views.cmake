target_sources(vn_app PRIVATE
  views.cpp views_common.cpp view_geometry.cpp view_texts.cpp
  grid_cell.cpp grid_menu.cpp loupe.cpp crop_tool.cpp compare.cpp filmstrip.cpp
  inspector.cpp inspector_adjust.cpp inspector_rating.cpp)
