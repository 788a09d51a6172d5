// Access to the shared conformance streams.

#include "tests/support/vectors.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace mpa::test {

// Finds the conformance streams by scanning one directory for .bit files with a .pcm of the same
// stem, and reads files whole; a missing directory gives an empty list, which counts as
// unavailable.
std::string vectors_dir() { return MPA_VECTORS_DIR; }

bool vectors_available() { return !vector_streams().empty(); }

std::vector<uint8_t> read_file(const std::string& path) {
    // A file that cannot be opened yields an empty vector, not an error.
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::string> vector_streams() {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::path dir(vectors_dir());
    if (!std::filesystem::is_directory(dir, ec)) return names;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().extension() != ".bit") continue;
        std::filesystem::path pcm = e.path();
        pcm.replace_extension(".pcm");
        if (std::filesystem::exists(pcm, ec)) names.push_back(e.path().stem().string());
    }
    // Directory iteration order is unspecified, so sorting keeps runs comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace mpa::test
