// A small host of the shared library, run under valgrind's memcheck over the conformance streams:
// each stream is decoded whole, again in small pushes into a small buffer (pending PCM), walked in
// scan mode, and decoded on a handle made with a host allocator while user data rides along.
// Usage: valgrind_decode DIR_OR_FILE... ; exits 77 (skipped) when no stream is found.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qv_dec_mpa.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int SKIPPED = 77;

bytes read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void* host_malloc(size_t n) { return std::malloc(n); }
void host_free(void* p) { std::free(p); }
mpa_resource host_lookup(const char* name) {
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<mpa_resource>(host_malloc);
    if (std::strcmp(name, "free") == 0) return reinterpret_cast<mpa_resource>(host_free);
    return nullptr;
}

struct outcome {
    uint64_t frames = 0, failed = 0, pcm_bytes = 0;
};

// Pushes from the returned position on until the data is used up and nothing is pending.
outcome decode(MPEGin_Audio_stream* h, const bytes& data, size_t push, size_t buffer_bytes, bool user_data) {
    outcome o;
    decode_stats stats{};
    stream_init_record init{};
    init.stats = &stats;
    h->control(h, 0, CTRL_INIT, &init, sizeof init);
    bytes buffer(buffer_bytes);
    pcm_output_desc out{buffer.data(), 0};
    h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
    size_t pos = 0;
    for (;;) {
        size_t n = std::min(push, data.size() - pos);
        if (user_data) {
            uint32_t tag[3] = {static_cast<uint32_t>(pos), static_cast<uint32_t>(n), 0x5EED};
            h->control(h, 0, CTRL_PUT_USER_DATA, tag, static_cast<uint32_t>(sizeof tag) - (pos % 2 == 0 ? 0u : 4u));
        }
        out.count = buffer_bytes;
        uint64_t used = h->feed(h, data.data() + pos, static_cast<uint32_t>(n));
        o.pcm_bytes += out.count;
        pos += used;
        if (user_data) {
            void* got = nullptr;
            h->control(h, 0, CTRL_GET_USER_DATA, &got, 0);
        }
        bool ready = (h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0;
        if (!ready && (pos >= data.size() || (used == 0 && n != 0))) break;
    }
    o.frames = stats.frames_decoded;
    o.failed = stats.frames_failed;
    return o;
}

// Scan mode: header to header, pushing again from the returned position.
uint64_t scan(MPEGin_Audio_stream* h, const bytes& data) {
    h->control(h, 0, CTRL_SCAN_MODE, nullptr, 0);
    uint64_t headers = 0;
    size_t pos = 0;
    while (pos < data.size()) {
        uint64_t used = h->feed(h, data.data() + pos, static_cast<uint32_t>(data.size() - pos));
        if (used == 0) break;
        pos += used;
        if (h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) {
            const audio_format_info* f = nullptr;
            h->control(h, 0, CTRL_GET_FORMAT, &f, 0);
            if (f != nullptr && f->frame_length > 0) ++headers;
        }
    }
    return headers;
}

bool run(const std::filesystem::path& path) {
    const bytes data = read_file(path);
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    MPEGin_Audio_stream* hosted = open_MPEGin_Audio_stream_ex(host_lookup, 0, 0);
    if (h == nullptr || hosted == nullptr) {
        std::printf("%s: creation failed\n", path.filename().c_str());
        return false;
    }
    outcome whole = decode(h, data, data.size(), 4608, false);
    uint64_t headers = scan(h, data);
    outcome pieces = decode(h, data, 417, 1000, false);  // CTRL_SET_OUTPUT returns to decode mode
    outcome with_user = decode(hosted, data, 4096, 4608, true);
    h->destroy(h);
    hosted->destroy(hosted);
    std::printf("%-14s %6zu bytes: %llu frames (%llu failed), %llu PCM bytes; in pieces %llu; with user data %llu; "
                "%llu headers scanned\n",
                path.stem().c_str(), data.size(), static_cast<unsigned long long>(whole.frames),
                static_cast<unsigned long long>(whole.failed), static_cast<unsigned long long>(whole.pcm_bytes),
                static_cast<unsigned long long>(pieces.frames), static_cast<unsigned long long>(with_user.frames),
                static_cast<unsigned long long>(headers));
    return whole.frames > 0 && pieces.frames > 0 && with_user.frames > 0 && headers >= whole.frames;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> streams;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p, ec)) {
            for (const auto& e : std::filesystem::directory_iterator(p, ec))
                if (e.path().extension() == ".bit") streams.push_back(e.path());
        } else if (std::filesystem::is_regular_file(p, ec)) {
            streams.push_back(p);
        }
    }
    if (streams.empty()) {
        std::printf("skipped: no streams found\n");
        return SKIPPED;
    }
    std::sort(streams.begin(), streams.end());
    int bad = 0;
    for (const auto& p : streams) bad += run(p) ? 0 : 1;
    std::printf("%zu streams, %d with unexpected results\n", streams.size(), bad);
    return bad == 0 ? 0 : 1;
}
