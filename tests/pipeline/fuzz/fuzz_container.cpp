// Fuzz target: the embedded-stream scan, and the whole decoder on the bytes as a RAW file and as a JPEG.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <unistd.h>

#include "decoder/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vn::find_embedded_jpegs(std::span<const std::uint8_t>(data, size), 0);
    static const std::string base = "/tmp/vn_fuzz_container_" + std::to_string(::getpid());
    for (const char* ext : {".cr2", ".jpg"}) {
        const std::string path = base + ext;
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
        // Any answer will do: the fuzzer looks for crashes, hangs and memory faults.
        (void)vn::decode_for_view(path, false, 384);
        (void)vn::decode_for_view(path, true, 2400);
    }
    return 0;
}
