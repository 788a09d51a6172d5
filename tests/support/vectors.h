// Access to the shared conformance streams; tests skip with a message when they are absent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpa::test {

std::string vectors_dir();
bool vectors_available();
std::vector<uint8_t> read_file(const std::string& path);
std::vector<std::string> vector_streams();  // base names of every *.bit with a *.pcm beside it

#define MPA_REQUIRE_VECTORS()                                                                  \
    do {                                                                                       \
        if (!::mpa::test::vectors_available())                                                 \
            GTEST_SKIP() << "conformance streams not found in " << ::mpa::test::vectors_dir(); \
    } while (0)

}  // namespace mpa::test
