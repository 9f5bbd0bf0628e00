// Runs a fuzz target once over each file named, or each file in each folder named, as CTest does without libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Gathers the list of inputs first, then passes each file's whole contents to the linked target in
// this same process. A target that aborts ends the run at that input, so the exit code only has to
// cover unreadable files and an empty list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int Replay(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        // A path that does not exist is also listed here, and counts as a failure once Replay
        // cannot open it.
        if (!std::filesystem::is_directory(arg)) {
            inputs.push_back(arg);
            continue;
        }
        for (const auto &entry : std::filesystem::directory_iterator(arg)) {
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
    }
    int failures = 0;
    for (const std::filesystem::path &input : inputs) failures += Replay(input);
    std::printf("%zu inputs replayed\n", inputs.size());
    // An empty folder gives exit code 1, so a run that tested nothing does not pass.
    return failures == 0 && !inputs.empty() ? 0 : 1;
}
