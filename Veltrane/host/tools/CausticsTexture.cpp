// Build-time writer of the water-caustics texture: its 512 by 512 RGBA bytes, rows from the top, into the
// file named on the command line, which the application embeds (WaterCausticsTexture.cpp), so no launch
// computes the pattern again.
#include "Veltrane/host/WaterCaustics.hpp"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: veltrane-caustics <output file>\n");
        return 2;
    }
    const auto bytes = veltrane::causticsBytes();
    std::FILE *file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
