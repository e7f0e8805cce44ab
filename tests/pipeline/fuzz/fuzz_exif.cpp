// Fuzz target: the EXIF summary of a file's first bytes (every container the EXIF reader knows).
#include <cstddef>
#include <cstdint>

#include "info/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vn::read_exif_info_from_bytes(data, size);
    return 0;
}
