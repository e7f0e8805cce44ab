target_sources(quor_framework PRIVATE src/textures/textures.cpp)
