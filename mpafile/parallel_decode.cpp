// Parallel decode of one stream. The frames are cut into chunks; each chunk is decoded on a worker
// thread by its own core decoder, started at the chunk's warm-up point (the rule a seek uses, with
// the whole reservoir ring rebuilt) and run a few frames past the chunk's end. A seam is proven when the next chunk's first frames
// equal, offset for offset and bit for bit, those the previous chunk's decoder made past its end;
// a seam that does not prove is decoded across instead, by the previous chunk's own decoder,
// which continues as the sequential decode would. The caller's thread checks the seams and hands
// the samples out in order.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "mpafile/file_handle.h"

namespace mpafile {
namespace {

constexpr size_t OVERLAP_FRAMES = 3;

struct chunk_frame {
    uint64_t offset;
    size_t first_value, samples;
    uint32_t sample_rate, channels, clipped;
};

struct chunk_result {
    std::vector<chunk_frame> frames;
    std::vector<int16_t> pcm;
    std::unique_ptr<frame_feeder> feeder;  // stopped at the first frame past `stop`
    int rc = MPA_FILE_OK;
    bool ready = false;
};

// Decodes with `feeder`, recording every frame from offset `from` on, up to and including the
// first at or past `stop`.
int record(frame_feeder& feeder, uint64_t from, uint64_t stop, chunk_result& out) {
    for (;;) {
        decoded_frame d;
        int rc = feeder.next(d);
        if (rc <= 0) return rc;
        if (d.offset < from) continue;
        out.frames.push_back({d.offset, out.pcm.size(), d.samples(), d.sample_rate, d.channels, d.clipped});
        out.pcm.insert(out.pcm.end(), d.pcm.begin(), d.pcm.end());
        if (d.offset >= stop) return 0;
    }
}

bool same_frames(const chunk_result& a, const chunk_result& b, uint64_t from, uint64_t stop) {
    auto pick = [&](const chunk_result& r) {
        std::vector<const chunk_frame*> v;
        for (const chunk_frame& f : r.frames)
            if (f.offset >= from && f.offset < stop) v.push_back(&f);
        return v;
    };
    const auto x = pick(a), y = pick(b);
    if (x.empty() || x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        const chunk_frame &p = *x[i], &q = *y[i];
        if (p.offset != q.offset || p.samples != q.samples || p.channels != q.channels || p.sample_rate != q.sample_rate)
            return false;
        if (std::memcmp(a.pcm.data() + p.first_value, b.pcm.data() + q.first_value,
                        p.samples * p.channels * sizeof(int16_t)) != 0)
            return false;
    }
    return true;
}

// One thread: a single decoder from the first frame's warm-up point, the samples handed out as
// they come.
int decode_in_order(mpa_file& f, size_t k0, uint64_t u0, uint64_t u1, mpa_file_sink sink, void* user) {
    const std::vector<index_entry>& frames = f.index.frames();
    frame_feeder feeder(*f.src, frames[f.index.warm_start(k0, true)].offset, f.audio_end);
    if (!feeder.ok()) return MPA_FILE_ERR_DECODER;
    uint64_t position = frames[k0].position;
    bool have_format = false;
    mpa_file_format format{};
    while (position < u1) {
        decoded_frame d;
        const int rc = feeder.next(d);
        if (rc <= 0) return rc;
        if (d.offset < frames[k0].offset) continue;
        const uint64_t b = std::max(position, u0), e = std::min<uint64_t>(position + d.samples(), u1);
        if (e > b) {
            mpa_file_format fmt{d.sample_rate, d.channels, 0, 0};
            if (have_format && (fmt.sample_rate != format.sample_rate || fmt.channels != format.channels)) fmt.changed = 1;
            have_format = true;
            format = fmt;
            if (sink(user, d.pcm.data() + (b - position) * d.channels, static_cast<size_t>(e - b), &fmt) != 0)
                return MPA_FILE_ERR_ABORTED;
        }
        position += d.samples();
    }
    return MPA_FILE_OK;
}

}  // namespace
}  // namespace mpafile

using namespace mpafile;

extern "C" int mpa_file_decode_parallel(mpa_file* file, uint64_t first, uint64_t count, unsigned threads,
                                        mpa_file_sink sink, void* user) {
    if (file == nullptr || sink == nullptr) return MPA_FILE_ERR_ARGUMENT;
    mpa_file& f = *file;
    if (!f.seekable) return MPA_FILE_ERR_NOT_SEEKABLE;
    int rc = ensure_index(f);
    if (rc != MPA_FILE_OK) return rc;
    const uint64_t total = trimmed_total(f);
    if (first >= total || count == 0) return MPA_FILE_OK;
    const uint64_t last = count > total - first ? total : first + count;
    const uint64_t u0 = first + f.lead, u1 = last + f.lead;
    const frame_index& index = f.index;
    const std::vector<index_entry>& frames = index.frames();
    const size_t k0 = index.find_sample(u0), k1 = index.find_sample(u1 - 1);
    if (k0 >= frames.size() || k1 >= frames.size()) return MPA_FILE_ERR_ARGUMENT;

    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    if (threads == 1) return decode_in_order(f, k0, u0, u1, sink, user);
    const size_t span = k1 + 1 - k0;
    const size_t per_chunk = std::clamp<size_t>(span / (size_t{threads} * 8), 16, 512);
    // Chunk starts: frames that the decode outputs, per_chunk apart.
    std::vector<size_t> starts{k0};
    for (size_t k = k0 + per_chunk; k <= k1; k += per_chunk) {
        size_t b = k;
        while (b <= k1 && !frames[b].decodes) ++b;
        if (b <= k1 && b > starts.back()) starts.push_back(b);
    }
    const size_t chunks = starts.size();
    auto chunk_end = [&](size_t j) { return j + 1 < chunks ? starts[j + 1] : k1 + 1; };
    auto offset_of = [&](size_t k) { return k < frames.size() ? frames[k].offset : UINT64_MAX; };
    // Decoding stops at the first frame past the chunk's overlap (past the range for the last).
    auto stop_of = [&](size_t j) {
        const size_t e = chunk_end(j);
        return j + 1 < chunks ? offset_of(std::min(e + OVERLAP_FRAMES, frames.size())) : offset_of(e);
    };

    std::vector<chunk_result> results(chunks);
    // PCM buffers go back to a pool once delivered, so that pages are not faulted in anew per chunk.
    std::vector<std::vector<int16_t>> pool_buffers;
    std::mutex mutex;
    std::condition_variable cv;
    size_t next = 0, delivered = 0;
    bool stopping = false;
    const size_t window = size_t{threads} * 2;
    auto work = [&]() {
        for (;;) {
            size_t j;
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [&] { return stopping || next >= chunks || next < delivered + window; });
                if (stopping || next >= chunks) return;
                j = next++;
            }
            chunk_result r;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!pool_buffers.empty()) {
                    r.pcm = std::move(pool_buffers.back());
                    pool_buffers.pop_back();
                }
            }
            r.pcm.clear();
            r.pcm.reserve((per_chunk + OVERLAP_FRAMES + 1) * 2304);
            const size_t b = starts[j];
            r.feeder = std::make_unique<frame_feeder>(*f.src, frames[index.warm_start(b, true)].offset, f.audio_end);
            r.rc = r.feeder->ok() ? record(*r.feeder, frames[b].offset, stop_of(j), r) : MPA_FILE_ERR_DECODER;
            {
                std::lock_guard<std::mutex> lock(mutex);
                results[j] = std::move(r);
                results[j].ready = true;
            }
            cv.notify_all();
        }
    };
    std::vector<std::thread> pool;
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(threads, chunks));
    for (unsigned i = 0; i < workers; ++i) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            break;
        }
    }
    if (pool.empty()) return MPA_FILE_ERR_THREAD;

    // In order: prove the seam, deliver, move on.
    bool have_format = false;
    mpa_file_format format{};
    rc = MPA_FILE_OK;
    uint64_t position = 0;
    for (size_t j = 0; j < chunks && rc == MPA_FILE_OK; ++j) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return results[j].ready; });
        }
        chunk_result& r = results[j];
        if (r.rc < 0) {
            rc = r.rc;
            break;
        }
        const uint64_t from = frames[starts[j]].offset;
        if (j == 0) {
            position = frames[starts[0]].position;
        } else {
            chunk_result& prev = results[j - 1];
            if (!same_frames(prev, r, from, stop_of(j - 1))) {
                // Decode across the seam: the previous decoder goes on where it stopped.
                chunk_result across;
                for (const chunk_frame& x : prev.frames) {
                    if (x.offset < from) continue;
                    across.frames.push_back({x.offset, across.pcm.size(), x.samples, x.sample_rate, x.channels, x.clipped});
                    across.pcm.insert(across.pcm.end(), prev.pcm.begin() + static_cast<ptrdiff_t>(x.first_value),
                                      prev.pcm.begin() + static_cast<ptrdiff_t>(x.first_value + x.samples * x.channels));
                }
                across.feeder = std::move(prev.feeder);
                const bool more = across.frames.empty() || across.frames.back().offset < stop_of(j);
                across.rc = more && across.feeder ? record(*across.feeder, from, stop_of(j), across) : MPA_FILE_OK;
                if (across.rc < 0) {
                    rc = across.rc;
                    break;
                }
                across.ready = true;
                r = std::move(across);
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                pool_buffers.push_back(std::move(prev.pcm));
            }
            prev = chunk_result{};
            prev.ready = true;
        }
        const uint64_t end = j + 1 < chunks ? frames[starts[j + 1]].offset : offset_of(k1 + 1);
        for (const chunk_frame& x : r.frames) {
            if (x.offset < from || x.offset >= end) continue;
            const uint64_t b = std::max(position, u0), e = std::min(position + x.samples, u1);
            if (e > b) {
                mpa_file_format fmt{x.sample_rate, x.channels, 0, 0};
                if (have_format && (fmt.sample_rate != format.sample_rate || fmt.channels != format.channels)) fmt.changed = 1;
                have_format = true;
                format = fmt;
                const int16_t* pcm = r.pcm.data() + x.first_value + (b - position) * x.channels;
                if (sink(user, pcm, static_cast<size_t>(e - b), &fmt) != 0) {
                    rc = MPA_FILE_ERR_ABORTED;
                    break;
                }
            }
            position += x.samples;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            delivered = j + 1;
        }
        cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    cv.notify_all();
    for (std::thread& t : pool) t.join();
    return rc;
}
