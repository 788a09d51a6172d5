// Frame decode driver: passes over the measured header, reads the CRC word, runs the stages of
// the frame's layer in bitstream order and converts every group of synthesised slots to PCM.

#include "decoder/decode_frame.h"

#include "bitstream/bit_reader.h"
#include "kernels/kernels.h"
#include "layer3/hybrid_filter.h"
#include "layer3/side_info.h"
#include "synthesis/pcm_convert.h"

namespace mpa {

namespace {

// The dct32s and the synthesis of n slots of every channel, whose subband samples are the rows of
// x (slot i of channel ch in row ch * channel_rows + i * row_step): the ring vectors and the window
// sums, into row i of the channel's output. A channel's slots come in time order; the two
// channels are independent, so both are windowed at once.
void synthesize(stream_handle& s, const double (*x)[32], int channel_rows, int row_step, int n) {
    double* const ring[2] = {channel_ring(s.synthesis.filter, 0), channel_ring(s.synthesis.filter, 1)};
    double(*const output)[576] = output_blocks(s.synthesis);
    double* const out[2] = {output[0], output[1]};
    synthesize_rows(x, channel_rows, row_step, n, s.header.nch, ring, s.synthesis.synthesis_offset,
                    s.kernels.row_synthesis, out);
}

// Blocks of subband samples gathered so that their dct32s, which do not depend on the rings, run
// at once; the rings then take the results in time order, as if block by block. On a 64-byte
// boundary, so that the kernels' wide loads and stores of its rows never straddle cache lines.
struct alignas(64) dct_batch {
    static constexpr int MAX = 24;  // 12 slots of two channels: a Layer I frame
    double x[MAX][32];

    // The twelve slots of every channel in x (slot t of channel ch in row t * nch + ch), through
    // their dct32s and the synthesis into PCM at dest; false when the conversion refuses them.
    bool synthesize_slots_to_pcm(stream_handle& s, int16_t* dest, uint64_t& instant_count) {
        return rows_to_pcm(s, x, 12, dest, instant_count);
    }

    // The n <= 18 slots of every channel in the n * nch rows of x on, as above.
    static bool rows_to_pcm(stream_handle& s, const double (*x)[32], int n, int16_t* dest, uint64_t& instant_count) {
        const frame_header& h = s.header;
        synthesize(s, x, 1, h.nch, n);
        return convert_pcm(output_blocks(s.synthesis), n, h, dest, instant_count, s.frame.clip_count,
                           s.kernels.pcm_samples) == 0;
    }
};

// A whole Layer II frame of blocks (three parts of twelve slots of two channels), formed in one
// pass and synthesised half by half.
struct alignas(64) l2_frame_batch {
    double x[72][32];
};

// The fast Huffman stage takes a granule's two channels side by side (layer3/huffman.h); a
// variant with another one decodes them one after the other.
bool huffman_side_by_side(const stage_kernels& k) { return k.decode_huffman == decode_huffman_fast; }

// A protected frame whose check fails is a failed frame, not stale audio.
bool crc_fails(stream_handle& s) {
    if (s.frame.crc_computed == s.frame.crc_check) return false;
    s.frame.frame_failed = 1;
    return true;
}

void decode_layer1(stream_handle& s) {
    const stage_kernels& k = s.kernels;
    frame_header& h = s.header;
    input_window& w = s.window;
    s.frame.slot_bits = 32;
    s.frame.samples_per_channel = 384;
    l1_fields f;
    k.read_allocation_l1(w, f.allocation, h);
    k.read_scalefactors_l1(w, f.allocation, f.scalefactor, h);
    if (h.error_protection) {
        k.crc_layer1(w, h, f.allocation, s.frame.crc_computed);
        if (crc_fails(s)) return;
    }
    s.frame.clip_count = 0;
    uint64_t instant_count = 0;
    // The slots are read first and synthesised after: reading never fails, and each slot still
    // meets its ring and its conversion in the order of the frame.
    dct_batch batch;
    f.plan.codes = s.frame.sample_codes;
    plan_samples_l1(f.allocation, f.scalefactor, h, f.plan);
    k.read_samples_l1(w, f, h, batch.x);
    if (!batch.synthesize_slots_to_pcm(s, s.frame.pcm_out, instant_count)) s.frame.frame_failed = 1;
}

void decode_layer2(stream_handle& s) {
    const stage_kernels& k = s.kernels;
    frame_header& h = s.header;
    input_window& w = s.window;
    s.frame.slot_bits = 8;
    s.frame.samples_per_channel = 1152;
    l2_fields f;
    k.read_allocation_l2(w, f.allocation, h);
    k.read_scalefactors_l2(w, f.scfsi, f.allocation, f.scalefactor, h);
    if (h.error_protection) {
        k.crc_layer2(w, h, f.allocation, f.scfsi, s.frame.crc_computed);
        if (crc_fails(s)) return;
    }
    s.frame.clip_count = 0;
    uint64_t instant_count = 0;
    // The three parts (four granules each, one part of the scale factors) are read, then the
    // frame is synthesised in two halves of eighteen slots, as many as the synthesis output holds.
    // The conversion refuses only a header it cannot serve (never one decoded here, whose output
    // channels are its channels), alike for every call of a frame.
    f.plan.codes = s.frame.sample_codes;
    plan_samples_l2(f.allocation, f.scalefactor, h, f.plan);
    l2_frame_batch batch;
    k.read_frame_samples_l2(w, f, h, batch.x);
    for (int half = 0; half < 2; ++half) {
        const int first = 18 * h.nch * half;
        if (!dct_batch::rows_to_pcm(s, batch.x + first, 18, s.frame.pcm_out + 576 * h.nch * half, instant_count)) {
            s.frame.frame_failed = 1;
            return;
        }
    }
}

// Scratch of one Layer III granule; lives on the stack of the call. Every stage writes all of its
// output before the next reads it (the second granule reuses the first's arrays), so nothing is
// cleared; a mono frame's right-channel arrays are never read. Every array starts on a cache
// line, so that the kernels' four-double loads and stores at multiples of four lines never
// straddle two.
struct alignas(64) granule_scratch {
    int32_t huffman_values[2][576];  // by channel; a mono frame's by granule (huffman_lines)
    double requantized[2][576];
    double stereo[2][576];  // long blocks are reduced in place here, or in requantized
    double reordered[576];  // short blocks only
    double hybrid[2][18][32];  // per channel, time slot t of every subband: the dct32 inputs of slot t
};

// The Huffman values of a granule and channel: a mono frame keeps both granules' at once.
int32_t* huffman_lines(granule_scratch& g, const frame_header& h, int gr, int ch) {
    return g.huffman_values[h.nch == 1 ? gr : ch];
}

// The scale factors of granule gr and channel ch, the first part of its main data.
void read_part2(stream_handle& s, int gr, int ch) {
    const stage_kernels& k = s.kernels;
    layer3_state& l3 = s.layer3;
    if (s.header.ID == 1) {
        k.read_scalefactors(l3.sf, l3.si, gr, ch, l3.reservoir);
    } else {
        k.read_lsf_scalefactors(l3.sf, l3.si, gr, ch, s.header, l3.scalefac_limit, l3.lsf_scalefac_values,
                                l3.reservoir);
    }
}

// The scale factors and Huffman data of granules first .. last - 1 (two channels, or two
// granules of one) in bitstream order, each channel's scale factors read and its bits prepared,
// then the prepared jobs decoded side by side (layer3/huffman.h). Where granule 1 follows
// granule 0 in the call, the scale factors and the reservoir's cursor as granule 0 leaves them
// are kept in mid. Returns the granule whose reading failed, or last.
struct granule_boundary {
    scalefactors sf;
    uint64_t bit_position;
    int64_t byte_index;
    int32_t bits_left;
};
int read_granules_side_by_side(stream_handle& s, granule_scratch& g, int first, int last, granule_boundary& mid) {
    const stage_kernels& k = s.kernels;
    layer3_state& l3 = s.layer3;
    const frame_header& h = s.header;
    huffman_job jobs[2];
    int used = 0;      // jobs taken
    int pending = 0;   // the first job not yet decoded
    for (int gr = first; gr < last; ++gr) {
        if (gr == 1 && first == 0) {
            mid.sf = l3.sf;
            mid.bit_position = l3.reservoir.bit_position;
            mid.byte_index = l3.reservoir.byte_index;
            mid.bits_left = l3.reservoir.bits_left;
        }
        for (int ch = 0; ch < h.nch; ++ch) {
            const uint64_t part2_start = reservoir_position(l3.reservoir);
            read_part2(s, gr, ch);
            int32_t* values = huffman_lines(g, h, gr, ch);
            if (prepare_huffman(jobs[used], values, l3.si, ch, gr, part2_start, h, l3.reservoir)) {
                ++used;
                continue;
            }
            // Only a record the side information cannot hold gets here: the tree walk.
            decode_huffman_jobs(jobs + pending, used - pending);
            pending = used;
            if (k.decode_huffman(values, l3.si, ch, gr, part2_start, h, l3.reservoir) != 0) return gr;
        }
    }
    decode_huffman_jobs(jobs + pending, used - pending);
    return last;
}

void decode_layer3(stream_handle& s) {
    const stage_kernels& k = s.kernels;
    layer3_state& l3 = s.layer3;
    filter_state& filter = s.synthesis.filter;
    frame_header& h = s.header;
    input_window& w = s.window;
    s.frame.slot_bits = 8;
    s.frame.samples_per_channel = h.ID == 1 ? 1152 : 576;
    int granules = h.ID == 1 ? 2 : 1;
    if (k.read_side_info(w, l3.si, h, s.frame.crc_computed) != 0) {
        s.frame.frame_failed = 1;
        return;
    }
    if (h.error_protection && crc_fails(s)) return;
    if (k.prepare_main_data(l3.reservoir, w, h, l3.si.main_data_begin) != 0) {
        s.frame.frame_failed = 1;
        return;
    }
    s.frame.clip_count = 0;
    uint64_t instant_count = 0;
    granule_scratch g;
    // Stereo processing passes the channels through unchanged when the frame has one channel or
    // uses neither MS nor intensity stereo: the later stages then read the requantised lines.
    const bool stereo_passes = h.nch != 2 || h.mode != 1 || (h.mode_extension & 3) == 0;
    // The fast Huffman stage decodes two streams side by side: a granule's two channels, or, in a
    // mono frame, both granules, read ahead. Granule 0's later stages then take its scale factors
    // from mid, and a frame fails where reading one granule at a time would fail it, with the
    // state granule 0 left where that is before granule 1.
    const bool side_by_side = huffman_side_by_side(k);
    const bool two_ahead = side_by_side && granules == 2 && h.nch == 1;
    granule_boundary mid;
    int failed_granule = granules;
    if (two_ahead) {
        failed_granule = read_granules_side_by_side(s, g, 0, granules, mid);
        if (failed_granule == 0) {
            s.frame.frame_failed = 1;
            return;
        }
    }
    for (int gr = 0; gr < granules; ++gr) {
        if (gr == failed_granule) {
            s.frame.frame_failed = 1;
            return;
        }
        if (side_by_side && !two_ahead) {
            if (read_granules_side_by_side(s, g, gr, gr + 1, mid) == gr) {
                s.frame.frame_failed = 1;
                return;
            }
        } else if (!side_by_side) {
            for (int ch = 0; ch < h.nch; ++ch) {
                const uint64_t part2_start = reservoir_position(l3.reservoir);
                read_part2(s, gr, ch);
                if (k.decode_huffman(huffman_lines(g, h, gr, ch), l3.si, ch, gr, part2_start, h, l3.reservoir) != 0) {
                    s.frame.frame_failed = 1;
                    return;
                }
            }
        }
        const scalefactors& sf = two_ahead && gr == 0 ? mid.sf : l3.sf;
        for (int ch = 0; ch < h.nch; ++ch)
            k.requantize(huffman_lines(g, h, gr, ch), g.requantized[ch], sf.ch[ch], l3.si.ch[ch].gr[gr], h);
        double (*spectrum)[576] = g.requantized;
        if (!stereo_passes) {
            spectrum = g.stereo;
            if (h.ID == 1) {
                k.process_stereo(g.requantized, g.stereo, sf, l3.si.ch[0].gr[gr], h);
            } else {
                k.process_lsf_stereo(g.requantized, g.stereo, l3.sf, l3.si.ch[0].gr[gr], l3.si.ch[1].gr[gr], h,
                                     l3.scalefac_limit);
            }
        }
        for (int ch = 0; ch < h.nch; ++ch) {
            const granule_info& gi = l3.si.ch[ch].gr[gr];
            double* lines = spectrum[ch];
            if (gi.window_switching_flag != 0 && gi.block_type == 2) {
                k.reorder_spectrum(lines, g.reordered, gi, h);
                lines = g.reordered;
            }
            k.alias_butterflies(lines, alias_boundaries(gi), filter.alias_coefficients);
            uint32_t type_low = 0;
            uint32_t type_high = 0;
            hybrid_bank_types(gi, type_low, type_high);
            k.hybrid_bank(lines, type_low, type_high, filter.imdct_windows, filter.overlap_buffer[ch], g.hybrid[ch]);
        }
        // Row t of a channel's hybrid output is time slot t: the dct32s of every slot of both
        // channels at once, in full groups of the widest lanes.
        synthesize(s, g.hybrid[0], 18, 1, 18);
        int16_t* dest = s.frame.pcm_out + 576 * h.nch * gr;
        if (convert_pcm(output_blocks(s.synthesis), 18, h, dest, instant_count, s.frame.clip_count, k.pcm_samples) != 0) {
            if (two_ahead && gr == 0) {
                l3.sf = mid.sf;
                l3.reservoir.bit_position = mid.bit_position;
                l3.reservoir.byte_index = mid.byte_index;
                l3.reservoir.bits_left = mid.bits_left;
            }
            s.frame.frame_failed = 1;
            return;
        }
    }
}

}  // namespace

void decode_frame(stream_handle& s) {
    s.frame.frame_failed = 0;
    frame_header& h = s.header;
    input_window& w = s.window;
    // The header is the one measure_frame parsed and derived from these bytes just before: only
    // its 32 bits are passed over.
    read_bits(w, 16);
    read_bits(w, 16);
    s.frame.output_channels = h.nch;
    h.output_channels = h.nch;
    if (h.error_protection) s.frame.crc_check = static_cast<int32_t>(read_bits(w, 16));
    switch (h.layer_number) {
        case 1: decode_layer1(s); break;
        case 2: decode_layer2(s); break;
        case 3: decode_layer3(s); break;
        default: s.frame.frame_failed = 1; break;
    }
}

}  // namespace mpa
