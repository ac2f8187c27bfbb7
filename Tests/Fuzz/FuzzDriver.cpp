// Runs a libFuzzer-style target without libFuzzer: every file in the folders or
// files named on the command line, then a bounded number of random inputs built
// from those seeds (cut, spliced, bit-flipped): 20,000 unless `-runs=N` says otherwise,
// as libFuzzer spells it. Used by builds without clang so that every test run
// exercises the fuzz targets a little.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

int main(int argc, char** argv) {
    std::vector<std::vector<std::uint8_t>> seeds;
    int rounds = 20000;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.starts_with("-runs=")) {
            rounds = std::stoi(std::string(arg.substr(6)));
            continue;
        }
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& entry : std::filesystem::directory_iterator(p)) {
                if (entry.is_regular_file())
                    seeds.push_back(readFile(entry.path()));
            }
        } else if (std::filesystem::is_regular_file(p)) {
            seeds.push_back(readFile(p));
        }
    }
    seeds.emplace_back();
    for (const auto& s : seeds)
        LLVMFuzzerTestOneInput(s.data(), s.size());

    std::mt19937_64 rng(0x5eed);
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::uint8_t> input = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
            case 0: // flip a bit
                if (!input.empty())
                    input[rng() % input.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1: // insert random bytes
                for (int k = static_cast<int>(rng() % 16); k > 0; --k)
                    input.insert(input.begin() + static_cast<long>(rng() % (input.size() + 1)),
                                 static_cast<std::uint8_t>(rng()));
                break;
            case 2: // cut
                if (!input.empty())
                    input.resize(rng() % input.size());
                break;
            default: { // splice another seed
                const auto& other = seeds[rng() % seeds.size()];
                if (!other.empty()) {
                    std::size_t from = rng() % other.size();
                    input.insert(input.end(), other.begin() + static_cast<long>(from), other.end());
                }
            }
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("fuzz: %zu seeds and %d random inputs ran clean\n", seeds.size(), rounds);
    return 0;
}
