// The fuzz harnesses' entry where libFuzzer is not linked (a GCC build, CI's): feeds the harness each file named on
// the command line, and each file in a folder named there, once, as libFuzzer runs a corpus without fuzzing. A
// harness that finds a fault aborts; this prints how many inputs ran.
//   scan_cache_fuzz build-fuzz/corpus build-fuzz/crashes/crash-...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool runFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    int inputs = 0;
    bool readable = true;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path named(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(named, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(named, error)) {
                if (entry.is_regular_file()) {
                    readable = runFile(entry.path()) && readable;
                    ++inputs;
                }
            }
        } else {
            readable = runFile(named) && readable;
            ++inputs;
        }
        if (error) {
            std::fprintf(stderr, "cannot list %s: %s\n", argv[i], error.message().c_str());
            readable = false;
        }
    }
    std::printf("%d inputs ran\n", inputs);
    return readable ? 0 : 1;
}
