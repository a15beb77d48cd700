// Runs a fuzz target's entry point once on every file of the folders (or files) named on the
// command line, as libFuzzer does with file arguments, without fuzzing. The sanitizer build runs
// the targets' corpora through this: there JUCE is instrumented too, so a fault inside it that
// one of the inputs reaches fails the run.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;

    for (int i = 1; i < argc; ++i)
    {
        const fs::path path (argv[i]);

        if (fs::is_directory (path))
        {
            for (const auto& entry : fs::recursive_directory_iterator (path))
                if (entry.is_regular_file())
                    inputs.push_back (entry.path());
        }
        else if (fs::is_regular_file (path))
        {
            inputs.push_back (path);
        }
        else
        {
            std::fprintf (stderr, "no such file or folder: %s\n", argv[i]);
            return 1;
        }
    }

    if (inputs.empty())
    {
        std::fprintf (stderr, "nothing to replay\n");
        return 1;
    }

    std::sort (inputs.begin(), inputs.end());
    LLVMFuzzerInitialize (&argc, &argv);

    for (const auto& path : inputs)
    {
        std::ifstream file (path, std::ios::binary);
        const std::vector<uint8_t> data ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        // A copy of exactly the input's size, so that AddressSanitizer sees any read beyond it.
        const std::unique_ptr<uint8_t[]> exact (new uint8_t[std::max<size_t> (data.size(), 1)]);
        std::copy (data.begin(), data.end(), exact.get());
        LLVMFuzzerTestOneInput (exact.get(), data.size());
    }

    std::printf ("replayed %zu inputs\n", inputs.size());
    return 0;
}
