// Runs a fuzz target's LLVMFuzzerTestOneInput once on each file given, or on each file of each folder
// given, so that a compiler without libFuzzer (GCC) can replay the corpus in the normal test run.
// The sanitizers of the build and the target's own checks decide whether an input passes; this only
// feeds them and fails when it was given nothing to feed, so a corpus that went missing is noticed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size);

namespace fs = std::filesystem;

namespace {

bool run_file(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> const bytes { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    // Printed before the run, so the input that crashes is the last line shown.
    std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
    std::fflush(stdout);
    // A copy of the exact size, so that AddressSanitizer sees a read past the end of the input.
    auto const input = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), input.get());
    LLVMFuzzerTestOneInput(input.get(), bytes.size());
    return true;
}

}

int main(int argc, char** argv)
{
    size_t runs = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        fs::path const given = argv[i];
        std::error_code error;
        if (fs::is_directory(given, error)) {
            std::vector<fs::path> files;
            for (auto const& entry : fs::directory_iterator(given)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
            // A fixed order, so two runs replay the inputs alike.
            std::sort(files.begin(), files.end());
            for (auto const& file : files) {
                ok = run_file(file) && ok;
                ++runs;
            }
        } else {
            ok = run_file(given) && ok;
            ++runs;
        }
    }
    if (runs == 0) {
        std::fprintf(stderr, "no inputs: give corpus files or folders\n");
        return 1;
    }
    std::printf("%zu inputs replayed\n", runs);
    return ok ? 0 : 1;
}
