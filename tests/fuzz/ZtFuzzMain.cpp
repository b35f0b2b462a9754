// ZtFuzzMain.cpp (host only): the main of the fuzz targets built without
// libFuzzer. `target [-runs=N] [-seed=S] [PATH...]` feeds every file of
// each PATH (a file, or a directory's files in name order) to the target,
// then N inputs from its generator (seeded with S). Exit status 0 when
// every input returned; a fault aborts, as under libFuzzer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ZtFuzzMain.h"

namespace {

bool Replay(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned long runs = 2000;
    unsigned long seed = 20261215;
    unsigned long files = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "-runs=", 6) == 0) {
            runs = std::strtoul(arg + 6, nullptr, 10);
        } else if (std::strncmp(arg, "-seed=", 6) == 0) {
            seed = std::strtoul(arg + 6, nullptr, 10);
        } else if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> names;
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    names.push_back(entry.path());
            std::sort(names.begin(), names.end());
            for (const auto& name : names)
                files += Replay(name) ? 1 : 0;
        } else if (Replay(arg)) {
            ++files;
        } else {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], arg);
            return 2;
        }
    }
    std::mt19937 random(uint32_t(seed & 0xFFFFFFFFu));
    std::vector<uint8_t> input;
    for (unsigned long n = 0; n < runs; ++n) {
        input.clear();
        ZtFuzzGenerate(random, input);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%s: %lu corpus files, %lu generated inputs (seed %lu), no faults\n", argv[0], files, runs, seed);
    return 0;
}
