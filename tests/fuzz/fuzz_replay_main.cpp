// Runs the fuzz entry over the files named on the command line (a regression run of the
// corpus without libFuzzer).

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        // Every prefix of a seed is a truncated file too.
        for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 97)
            LLVMFuzzerTestOneInput(bytes.data(), cut);
    }
    std::printf("%d inputs replayed\n", argc - 1);
    return 0;
}
