// The output of mpadec: a WAV file (RIFF/WAVE, 16-bit PCM) or headerless PCM, written to a
// temporary file beside the target and renamed over it only when the run succeeds, or to
// standard output. A WAV header always describes the data that follows it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace mpadec {

enum class container { wav, raw };

class pcm_sink {
public:
    pcm_sink() = default;
    ~pcm_sink();
    pcm_sink(const pcm_sink&) = delete;
    pcm_sink& operator=(const pcm_sink&) = delete;

    // `target` "-" is standard output: headerless PCM goes out as it comes, a WAV is spooled to
    // an anonymous temporary file first because its header needs the final size.
    bool open(const std::string& target, container kind, std::string& error);
    // The format of every sample written; set before the first write.
    void set_format(int channels, int sample_rate);
    bool write(std::span<const int16_t> samples, std::string& error);
    // Completes the output (WAV header, rename into place).
    bool finish(std::string& error);
    // Removes the unfinished output, if any.
    void abandon();

    uint64_t data_bytes() const { return data_bytes_; }

private:
    bool put(const void* data, size_t n, std::FILE* f, std::string& error);

    container kind_ = container::wav;
    bool to_stdout_ = false;
    std::FILE* file_ = nullptr;   // the temporary output file or the spool
    std::string target_, temp_;
    int channels_ = 0, sample_rate_ = 0;
    uint64_t data_bytes_ = 0;
};

// Removes the unfinished output file; safe to call from a signal handler.
void remove_unfinished_output() noexcept;

}  // namespace mpadec
