target_sources(quor_framework PRIVATE src/host/host.cpp)
