// BC7 and BC6H by hand, from the formats' published definition: no Debian library decodes them.
#include "engine/decode/formats/bptc.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <utility>

namespace lumiplot {

namespace {

// The 128 bits of a block, read from the lowest up.
class BlockBits {
  public:
    // Reads 16 bytes from block and keeps no pointer to it. Shifting byte by byte puts byte 0 in
    // the lowest bits whatever the byte order of the host.
    explicit BlockBits(const std::uint8_t* block) {
        for (int i = 0; i < 8; ++i) {
            low_ |= std::uint64_t{block[i]} << (8 * i);
            high_ |= std::uint64_t{block[i + 8]} << (8 * i);
        }
    }

    // The next count bits (at most 16), the first read as the lowest.
    unsigned read(int count) {
        // Reading depends on position, so callers must ask for the fields in the order the block
        // stores them. A field the mode lacks can be read with count 0, which yields 0 and leaves
        // the position where it was.
        const int at = position_;
        // The position moves before the range check, so a read that starts at bit 128 or later
        // returns 0 instead of shifting by an out-of-range amount.
        position_ += count;
        if (count == 0 || at >= 128) {
            return 0;
        }
        std::uint64_t bits = at >= 64 ? high_ >> (at - 64) : low_ >> at;
        // Joins a read that crosses the halves. Eight bits from 60 take four from low_, and high_
        // << 4 supplies the rest; the mask below drops the surplus. Position 0 must stay out,
        // because shifting a 64-bit value by 64 is undefined.
        if (at > 0 && at < 64) {
            bits |= high_ << (64 - at);
        }
        return static_cast<unsigned>(bits & ((std::uint64_t{1} << count) - 1));
    }

  private:
    std::uint64_t low_ = 0;
    std::uint64_t high_ = 0;
    int position_ = 0;
};

// --- What both formats share: partitions, anchors, indices and weights.

// Which of two subsets each pixel belongs to, one bit per pixel from the first.
constexpr std::array<std::uint16_t, 64> two_subset_partitions{
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
    0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
    0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA,
    0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC,
    0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6,
    0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22};

// Which of three subsets each pixel belongs to, two bits per pixel from the first.
constexpr std::array<std::uint32_t, 64> three_subset_partitions{
    0xAA685050, 0x6A5A5040, 0x5A5A4200, 0x5450A0A8, 0xA5A50000, 0xA0A05050, 0x5555A0A0, 0x5A5A5050,
    0xAA550000, 0xAA555500, 0xAAAA5500, 0x90909090, 0x94949494, 0xA4A4A4A4, 0xA9A59450, 0x2A0A4250,
    0xA5945040, 0x0A425054, 0xA5A5A500, 0x55A0A0A0, 0xA8A85454, 0x6A6A4040, 0xA4A45000, 0x1A1A0500,
    0x0050A4A4, 0xAAA59090, 0x14696914, 0x69691400, 0xA08585A0, 0xAA821414, 0x50A4A450, 0x6A5A0200,
    0xA9A58000, 0x5090A0A8, 0xA8A09050, 0x24242424, 0x00AA5500, 0x24924924, 0x24499224, 0x50A50A50,
    0x500AA550, 0xAAAA4444, 0x66660000, 0xA5A0A5A0, 0x50A050A0, 0x69286928, 0x44AAAA44, 0x66666600,
    0xAA444444, 0x54A854A8, 0x95809580, 0x96969600, 0xA85454A8, 0x80959580, 0xAA141414, 0x96960000,
    0xAAAA1414, 0xA05050A0, 0xA0A5A5A0, 0x96000000, 0x40804080, 0xA9A8A9A8, 0xAAAAAA44, 0x2A4A5254};

// The pixel whose index is stored one bit short (its top bit is zero), for each subset after
// the first; the first subset's is always pixel 0.
constexpr std::array<std::uint8_t, 64> second_anchor_of_two{
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2, 2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8, 2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15};
constexpr std::array<std::uint8_t, 64> second_anchor_of_three{
    3,  3,  15, 15, 8, 3,  15, 15, 8,  8,  6, 6,  6, 5,  3, 3,  3,  3,  8,  15, 3,  3,
    6,  10, 5,  8,  8, 6,  8,  5,  15, 15, 8, 15, 3, 5,  6, 10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5, 10, 5, 10, 8, 13, 15, 12, 3,  3};
constexpr std::array<std::uint8_t, 64> third_anchor_of_three{
    15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

// Maps a pixel to its subset by shifting its entry down to the bottom of the table word. With two
// subsets and partition 0 (0xCCCC), pixels 0 and 1 give 0 and pixels 2 and 3 give 1, repeated on
// every row. The partition must be below 64, which holds for fields of at most 6 bits.
int subset_of(int subsets, unsigned partition, int pixel) {
    switch (subsets) {
        case 2:
            return two_subset_partitions[partition] >> pixel & 1;
        case 3:
            return static_cast<int>(three_subset_partitions[partition] >> (2 * pixel) & 3);
        default:
            return 0;
    }
}

// Must agree with the partition tables: an anchor listed for a subset has to be a pixel of that
// subset. A wrong answer here changes the width of one index and so shifts every index after it.
bool is_anchor(int subsets, unsigned partition, int pixel) {
    return pixel == 0 || (subsets == 2 && pixel == second_anchor_of_two[partition]) ||
           (subsets == 3 && (pixel == second_anchor_of_three[partition] ||
                             pixel == third_anchor_of_three[partition]));
}

using Indices = std::array<std::uint8_t, 16>;

// One index per pixel, row by row; each subset's anchor is a bit shorter.
Indices read_indices(BlockBits& bits, int index_bits, int subsets, unsigned partition) {
    // The set takes 16 * index_bits - subsets bits: 3-bit indices with two subsets take 46, and
    // 4-bit indices with one subset take 63.
    Indices indices{};
    for (int pixel = 0; pixel < 16; ++pixel) {
        // The missing top bit needs no repair, since read() returns the shorter value with zeros
        // above it. A 3-bit anchor therefore lies in 0 to 3, while its neighbours reach 7.
        const int width = index_bits - (is_anchor(subsets, partition, pixel) ? 1 : 0);
        indices[pixel] = static_cast<std::uint8_t>(bits.read(width));
    }
    return indices;
}

// The weight of the second endpoint, in 64ths.
int weight(int index_bits, unsigned index) {
    // Each table is symmetric: entry i and entry last - i add up to 64, as 21 + 43 do. Swapping
    // the two endpoints and inverting the indices thus gives the same colours, which is how an
    // encoder can keep an anchor's top bit at zero.
    static constexpr std::array<std::uint8_t, 4> two_bits{0, 21, 43, 64};
    static constexpr std::array<std::uint8_t, 8> three_bits{0, 9, 18, 27, 37, 46, 55, 64};
    static constexpr std::array<std::uint8_t, 16> four_bits{0,  4,  9,  13, 17, 21, 26, 30,
                                                            34, 38, 43, 47, 51, 55, 60, 64};
    // The index must be below 1 << index_bits, which read_indices guarantees when it is given the
    // same width. Widths other than 2 and 3 use the 16-entry table, so 4 is the one other width to
    // pass.
    switch (index_bits) {
        case 2:
            return two_bits[index];
        case 3:
            return three_bits[index];
        default:
            return four_bits[index];
    }
}

// Adding 32 before the shift by 6 rounds to the nearest 64th. From 0 to 255 with weight 21: (5355
// + 32) >> 6 = 84. Weights 0 and 64 return the endpoints exactly. BC6H also passes negative
// values, for which the shift rounds down.
int interpolate(int first, int second, int weight) {
    return ((64 - weight) * first + weight * second + 32) >> 6;
}

// --- BC7: eight modes of RGB or RGBA endpoints at up to 8 bits.

struct Bc7Mode {
    // Subset s uses endpoints 2 * s and 2 * s + 1, so this also sets how many endpoints are
    // stored: two per subset.
    int subsets;
    int partition_bits;
    // Non-zero in the modes that may store another channel in alpha's place; decode_bc7_block
    // swaps it back.
    int rotation_bits;
    int selector_bits;  // chooses which of two index sets serves colour
    int colour_bits;
    // Zero means the block stores no alpha, and the endpoints then get 255.
    int alpha_bits;
    bool endpoint_p_bits;  // a lowest bit shared by the channels of each endpoint
    bool shared_p_bits;    // ... or by both endpoints of each subset
    int index_bits;
    // Zero means colour and alpha share one index set.
    int second_index_bits;
};

// The position in the table is the mode number, so the order of rows matters. The widths of a row
// must bring the block to exactly 128 bits. Mode 1, for example: 2 mode bits, 6 for the partition,
// 4 * 3 * 6 = 72 for colour, 2 shared p bits and 48 - 2 = 46 for indices.
constexpr std::array<Bc7Mode, 8> bc7_modes{{
    {3, 4, 0, 0, 4, 0, true, false, 3, 0},
    {2, 6, 0, 0, 6, 0, false, true, 3, 0},
    {3, 6, 0, 0, 5, 0, false, false, 2, 0},
    {2, 6, 0, 0, 7, 0, true, false, 2, 0},
    {1, 0, 2, 1, 5, 6, false, false, 2, 3},
    {1, 0, 2, 0, 7, 8, false, false, 2, 2},
    {1, 0, 0, 0, 7, 7, true, false, 4, 0},
    {2, 6, 0, 0, 5, 5, true, false, 2, 0},
}};

using Bc7Endpoints = std::array<std::array<int, 4>, 6>;

// The stored bits widened to 8 by repeating their top bits below.
int widen(int value, int precision) {
    // The value is moved to the top of the byte, then its own top bits fill the gap. At 5 bits, 22
    // becomes 176, and 176 | 176 >> 5 = 181. Zero stays 0 and the largest value becomes 255. One
    // repetition is enough from 4 bits up, and 8-bit values pass unchanged.
    const int shifted = value << (8 - precision);
    return shifted | shifted >> precision;
}

// Reads the endpoints in stored order: all the reds, the greens, the blues, the alphas, then the p
// bits. They therefore stay at stored precision until the p bits have been read, and widening
// comes last. The reader must stand just after the mode's header fields, and is left at the first
// index.
Bc7Endpoints read_bc7_endpoints(BlockBits& bits, const Bc7Mode& mode) {
    Bc7Endpoints endpoints{};
    const int count = 2 * mode.subsets;
    for (int channel = 0; channel < 3; ++channel) {
        for (int e = 0; e < count; ++e) {
            endpoints[e][channel] = static_cast<int>(bits.read(mode.colour_bits));
        }
    }
    for (int e = 0; e < count; ++e) {
        // With alpha_bits at 0 this consumes nothing and leaves 0, which the last loop replaces
        // with 255.
        endpoints[e][3] = static_cast<int>(bits.read(mode.alpha_bits));
    }
    int colour_precision = mode.colour_bits;
    int alpha_precision = mode.alpha_bits;
    if (mode.endpoint_p_bits) {
        for (int e = 0; e < count; ++e) {
            const int p = static_cast<int>(bits.read(1));
            // This shifts the alpha slot too, even in modes without alpha, where the value is
            // discarded later.
            for (int& channel : endpoints[e]) {
                channel = channel << 1 | p;
            }
        }
        // The p bit counts as one more bit of precision, so widen() must be told of it: 7 stored
        // bits plus p are already a full 8.
        ++colour_precision;
        ++alpha_precision;
    } else if (mode.shared_p_bits) {
        for (int subset = 0; subset < mode.subsets; ++subset) {
            const int p = static_cast<int>(bits.read(1));
            // One bit serves both endpoints of the subset, so it is read outside this loop.
            for (int e = 2 * subset; e < 2 * subset + 2; ++e) {
                for (int channel = 0; channel < 3; ++channel) {
                    endpoints[e][channel] = endpoints[e][channel] << 1 | p;
                }
            }
        }
        ++colour_precision;
    }
    for (int e = 0; e < count; ++e) {
        for (int channel = 0; channel < 3; ++channel) {
            endpoints[e][channel] = widen(endpoints[e][channel], colour_precision);
        }
        // The test is on the stored width, not on alpha_precision, which a p bit may have raised
        // to 1 in a mode without alpha.
        endpoints[e][3] = mode.alpha_bits > 0 ? widen(endpoints[e][3], alpha_precision) : 255;
    }
    return endpoints;
}

// --- BC6H: fourteen modes of 16-bit endpoints kept at 6 to 16 bits, often as differences
// from the first.

enum Bc6hField : std::uint8_t {
    // The order is relied on: read_bc6h_endpoints finds channel c of endpoint e at 3 * e + c, so
    // b2 is 3 * 2 + 2 = 8.
    r0,
    g0,
    b0,
    r1,
    g1,
    b1,
    r2,
    g2,
    b2,
    r3,
    g3,
    b3,
    // Must stay just before none, as the 13 fields of read_bc6h_endpoints run from r0 to here.
    partition_number,
    // Marks the unused tail of a layout. It has no slot in the fields array, so reading must stop
    // on it.
    none,
};

// Bits of the block, taken in turn, that fill a field from bit `from` towards bit `to`.
struct Segment {
    Bc6hField field = none;
    std::uint8_t from = 0;
    std::uint8_t to = 0;

    // Both ends count, and either may be the larger: {r0, 15, 10} covers 6 bits, the first one
    // read being bit 15.
    constexpr int length() const { return std::max(from, to) - std::min(from, to) + 1; }
};

struct Bc6hMode {
    // The value of the mode bits themselves: two bits for 0 and 1, five bits for the others. It is
    // not the position in bc6h_modes.
    unsigned number;
    bool transformed;  // endpoints after the first are differences from it
    int endpoint_bits;
    // Stored widths of red, green and blue for the endpoints after the first. They are used for
    // sign extension, so they are consulted only when transformed is set.
    std::array<int, 3> difference_bits;
    bool two_subsets;
    // Entries a mode does not list default to none, which ends the layout.
    std::array<Segment, 25> layout;  // after the mode bits
};

// The segments must stay in the order of the block's bits, since they are read one after another.
// A field may be scattered over several of them: in mode 0, bit 4 of g2 is the first bit after the
// mode number, while its bits 0 to 3 come after r1 and the top bit of g3.
constexpr std::array<Bc6hMode, 14> bc6h_modes{{
    {0,
     true,
     10,
     {5, 5, 5},
     true,
     {{{g2, 4, 4}, {b2, 4, 4}, {b3, 4, 4}, {r0, 0, 9}, {g0, 0, 9},
       {b0, 0, 9}, {r1, 0, 4}, {g3, 4, 4}, {g2, 0, 3}, {g1, 0, 4},
       {b3, 0, 0}, {g3, 0, 3}, {b1, 0, 4}, {b3, 1, 1}, {b2, 0, 3},
       {r2, 0, 4}, {b3, 2, 2}, {r3, 0, 4}, {b3, 3, 3}, {partition_number, 0, 4}}}},
    {1, true, 7, {6, 6, 6}, true, {{{g2, 5, 5}, {g3, 4, 4}, {g3, 5, 5}, {r0, 0, 6},
                                    {b3, 0, 0}, {b3, 1, 1}, {b2, 4, 4}, {g0, 0, 6},
                                    {b2, 5, 5}, {b3, 2, 2}, {g2, 4, 4}, {b0, 0, 6},
                                    {b3, 3, 3}, {b3, 5, 5}, {b3, 4, 4}, {r1, 0, 5},
                                    {g2, 0, 3}, {g1, 0, 5}, {g3, 0, 3}, {b1, 0, 5},
                                    {b2, 0, 3}, {r2, 0, 5}, {r3, 0, 5}, {partition_number, 0, 4}}}},
    {2,
     true,
     11,
     {5, 4, 4},
     true,
     {{{r0, 0, 9},
       {g0, 0, 9},
       {b0, 0, 9},
       {r1, 0, 4},
       {r0, 10, 10},
       {g2, 0, 3},
       {g1, 0, 3},
       {g0, 10, 10},
       {b3, 0, 0},
       {g3, 0, 3},
       {b1, 0, 3},
       {b0, 10, 10},
       {b3, 1, 1},
       {b2, 0, 3},
       {r2, 0, 4},
       {b3, 2, 2},
       {r3, 0, 4},
       {b3, 3, 3},
       {partition_number, 0, 4}}}},
    {6, true, 11, {4, 5, 4}, true, {{{r0, 0, 9}, {g0, 0, 9},   {b0, 0, 9},
                                     {r1, 0, 3}, {r0, 10, 10}, {g3, 4, 4},
                                     {g2, 0, 3}, {g1, 0, 4},   {g0, 10, 10},
                                     {g3, 0, 3}, {b1, 0, 3},   {b0, 10, 10},
                                     {b3, 1, 1}, {b2, 0, 3},   {r2, 0, 3},
                                     {b3, 0, 0}, {b3, 2, 2},   {r3, 0, 3},
                                     {g2, 4, 4}, {b3, 3, 3},   {partition_number, 0, 4}}}},
    {10, true, 11, {4, 4, 5}, true, {{{r0, 0, 9},   {g0, 0, 9},   {b0, 0, 9},
                                      {r1, 0, 3},   {r0, 10, 10}, {b2, 4, 4},
                                      {g2, 0, 3},   {g1, 0, 3},   {g0, 10, 10},
                                      {b3, 0, 0},   {g3, 0, 3},   {b1, 0, 4},
                                      {b0, 10, 10}, {b2, 0, 3},   {r2, 0, 3},
                                      {b3, 1, 1},   {b3, 2, 2},   {r3, 0, 3},
                                      {b3, 4, 4},   {b3, 3, 3},   {partition_number, 0, 4}}}},
    {14,
     true,
     9,
     {5, 5, 5},
     true,
     {{{r0, 0, 8}, {b2, 4, 4}, {g0, 0, 8}, {g2, 4, 4}, {b0, 0, 8},
       {b3, 4, 4}, {r1, 0, 4}, {g3, 4, 4}, {g2, 0, 3}, {g1, 0, 4},
       {b3, 0, 0}, {g3, 0, 3}, {b1, 0, 4}, {b3, 1, 1}, {b2, 0, 3},
       {r2, 0, 4}, {b3, 2, 2}, {r3, 0, 4}, {b3, 3, 3}, {partition_number, 0, 4}}}},
    {18,
     true,
     8,
     {6, 5, 5},
     true,
     {{{r0, 0, 7}, {g3, 4, 4}, {b2, 4, 4}, {g0, 0, 7}, {b3, 2, 2},
       {g2, 4, 4}, {b0, 0, 7}, {b3, 3, 3}, {b3, 4, 4}, {r1, 0, 5},
       {g2, 0, 3}, {g1, 0, 4}, {b3, 0, 0}, {g3, 0, 3}, {b1, 0, 4},
       {b3, 1, 1}, {b2, 0, 3}, {r2, 0, 5}, {r3, 0, 5}, {partition_number, 0, 4}}}},
    {22, true, 8, {5, 6, 5}, true, {{{r0, 0, 7}, {b3, 0, 0},
                                     {b2, 4, 4}, {g0, 0, 7},
                                     {g2, 5, 5}, {g2, 4, 4},
                                     {b0, 0, 7}, {g3, 5, 5},
                                     {b3, 4, 4}, {r1, 0, 4},
                                     {g3, 4, 4}, {g2, 0, 3},
                                     {g1, 0, 5}, {g3, 0, 3},
                                     {b1, 0, 4}, {b3, 1, 1},
                                     {b2, 0, 3}, {r2, 0, 4},
                                     {b3, 2, 2}, {r3, 0, 4},
                                     {b3, 3, 3}, {partition_number, 0, 4}}}},
    {26, true, 8, {5, 5, 6}, true, {{{r0, 0, 7}, {b3, 1, 1},
                                     {b2, 4, 4}, {g0, 0, 7},
                                     {b2, 5, 5}, {g2, 4, 4},
                                     {b0, 0, 7}, {b3, 5, 5},
                                     {b3, 4, 4}, {r1, 0, 4},
                                     {g3, 4, 4}, {g2, 0, 3},
                                     {g1, 0, 4}, {b3, 0, 0},
                                     {g3, 0, 3}, {b1, 0, 5},
                                     {b2, 0, 3}, {r2, 0, 4},
                                     {b3, 2, 2}, {r3, 0, 4},
                                     {b3, 3, 3}, {partition_number, 0, 4}}}},
    {30,
     false,
     6,
     {6, 6, 6},
     true,
     {{{r0, 0, 5}, {g3, 4, 4}, {b3, 0, 0}, {b3, 1, 1}, {b2, 4, 4}, {g0, 0, 5},
       {g2, 5, 5}, {b2, 5, 5}, {b3, 2, 2}, {g2, 4, 4}, {b0, 0, 5}, {g3, 5, 5},
       {b3, 3, 3}, {b3, 5, 5}, {b3, 4, 4}, {r1, 0, 5}, {g2, 0, 3}, {g1, 0, 5},
       {g3, 0, 3}, {b1, 0, 5}, {b2, 0, 3}, {r2, 0, 5}, {r3, 0, 5}, {partition_number, 0, 4}}}},
    {3,
     false,
     10,
     {10, 10, 10},
     false,
     {{{r0, 0, 9}, {g0, 0, 9}, {b0, 0, 9}, {r1, 0, 9}, {g1, 0, 9}, {b1, 0, 9}}}},
    {7,
     true,
     11,
     {9, 9, 9},
     false,
     {{{r0, 0, 9},
       {g0, 0, 9},
       {b0, 0, 9},
       {r1, 0, 8},
       {r0, 10, 10},
       {g1, 0, 8},
       {g0, 10, 10},
       {b1, 0, 8},
       {b0, 10, 10}}}},
    {11,
     true,
     12,
     {8, 8, 8},
     false,
     {{{r0, 0, 9},
       {g0, 0, 9},
       {b0, 0, 9},
       {r1, 0, 7},
       {r0, 11, 10},
       {g1, 0, 7},
       {g0, 11, 10},
       {b1, 0, 7},
       {b0, 11, 10}}}},
    {15,
     true,
     16,
     {4, 4, 4},
     false,
     {{{r0, 0, 9},
       {g0, 0, 9},
       {b0, 0, 9},
       {r1, 0, 3},
       {r0, 15, 10},
       {g1, 0, 3},
       {g0, 15, 10},
       {b1, 0, 3},
       {b0, 15, 10}}}},
}};

// Every layout fills the block up to its indices: bit 82 with two subsets, 65 with one.
constexpr bool layouts_fill_their_blocks() {
    // Only lengths are added up, so this catches a missing or wrongly sized segment but not one
    // that names the wrong field. Mode 15, for example: 5 mode bits, 30 for the low parts, 12 for
    // the differences and 18 for the high parts make 65. The indices then take 63 bits, or 46
    // after bit 82.
    for (const Bc6hMode& mode : bc6h_modes) {
        int bits = mode.number < 2 ? 2 : 5;
        for (const Segment& segment : mode.layout) {
            bits += segment.field == none ? 0 : segment.length();
        }
        if (bits != (mode.two_subsets ? 82 : 65)) {
            return false;
        }
    }
    return true;
}
static_assert(layouts_fill_their_blocks());

// The numbers have gaps, so this searches instead of indexing. The result points into the constant
// table and needs no release; null means that no mode has this number, as with 19, 23, 27 and 31.
const Bc6hMode* bc6h_mode(unsigned number) {
    for (const Bc6hMode& mode : bc6h_modes) {
        if (mode.number == number) {
            return &mode;
        }
    }
    return nullptr;
}

int sign_extend(int value, int bits) {
    // Moves the value's sign bit to bit 31 and lets the arithmetic shift copy it back down. With 5
    // bits, 15 stays 15, 16 becomes -16 and 31 becomes -1. Anything above the given bits is lost.
    // The left shift is done unsigned so that it cannot overflow an int.
    const int shift = 32 - bits;
    return static_cast<int>(static_cast<unsigned>(value) << shift) >> shift;
}

// Endpoint values widened to the 16-bit range that is interpolated.
int unquantize(int value, int bits, bool is_signed) {
    if (!is_signed) {
        // 16-bit endpoints already span the range, and zero must stay exactly zero instead of
        // picking up the rounding term.
        if (bits >= 15 || value == 0) {
            return value;
        }
        // The largest value is pinned to the top of the range, which the formula would miss: at 10
        // bits, 1023 gives 65504 by the formula instead of 65535.
        if (value == (1 << bits) - 1) {
            return 0xFFFF;
        }
        // Scales to 16 bits and lands in the middle of the step. At 10 bits, 1 becomes (32768 +
        // 16384) >> 9 = 96 and 512 becomes 32800.
        return ((value << 15) + 0x4000) >> (bits - 1);
    }
    if (bits >= 16) {
        return value;
    }
    // Signed values are widened by magnitude, so that v and -v give results that differ only in
    // sign.
    const int magnitude = std::abs(value);
    int widened = 0;
    // Also catches the most negative value, which has no positive twin: at 10 bits, both -511 and
    // -512 become -0x7FFF.
    if (magnitude >= (1 << (bits - 1)) - 1) {
        widened = 0x7FFF;
    } else if (magnitude > 0) {
        widened = ((magnitude << 15) + 0x4000) >> (bits - 1);
    }
    return value < 0 ? -widened : widened;
}

// An interpolated value as the bits of a half float: at most 65504, or down to minus infinity
// when signed.
std::uint16_t to_half(int value, bool is_signed) {
    // Scaling by 31/64 keeps the result below the infinity pattern 0x7C00: 65535 * 31 >> 6 =
    // 0x7BFF, which is 65504 as a half float.
    if (!is_signed) {
        return static_cast<std::uint16_t>((value * 31) >> 6);
    }
    // A half float stores sign and magnitude, so a negative value is negated, scaled by 31/32 and
    // given the sign bit. 32767 gives 0x7BFF. Only -32768, which can come from 16-bit endpoints
    // alone, reaches 0xFC00, minus infinity.
    return static_cast<std::uint16_t>(value < 0 ? ((-value * 31) >> 5) | 0x8000
                                                : (value * 31) >> 5);
}

using Bc6hEndpoints = std::array<std::array<int, 3>, 4>;

// Gathers the scattered fields, rebuilds the endpoints from their differences, then widens them.
// The partition is an output because its bits come at the end of the layout, after the endpoints;
// it is 0 for modes with one subset.
Bc6hEndpoints read_bc6h_endpoints(BlockBits& bits, const Bc6hMode& mode, bool is_signed,
                                  unsigned& partition) {
    // Must start at zero, because the segments of a field are combined with |=.
    std::array<int, 13> fields{};
    for (const Segment& segment : mode.layout) {
        if (segment.field == none) {
            break;
        }
        // A segment may run downwards, as {r0, 11, 10} does: the first bit read becomes bit 11 and
        // the next bit 10.
        const int step = segment.to >= segment.from ? 1 : -1;
        // The end is tested after the bit is stored, so a segment with from equal to to still
        // reads its one bit.
        for (int bit = segment.from;; bit += step) {
            fields[segment.field] |= static_cast<int>(bits.read(1)) << bit;
            if (bit == segment.to) {
                break;
            }
        }
    }
    partition = static_cast<unsigned>(fields[partition_number]);
    Bc6hEndpoints endpoints{};
    const int count = mode.two_subsets ? 4 : 2;
    for (int channel = 0; channel < 3; ++channel) {
        // Kept as stored, without sign extension, because the differences below are added to it
        // modulo the endpoint width.
        const int base = fields[channel];
        endpoints[0][channel] = is_signed ? sign_extend(base, mode.endpoint_bits) : base;
        for (int e = 1; e < count; ++e) {
            int value = fields[3 * e + channel];
            if (mode.transformed) {
                // Differences are signed in both variants of the format, whatever is_signed says.
                // They all refer to endpoint 0, also for the second subset.
                const int difference = sign_extend(value, mode.difference_bits[channel]);
                // The mask makes the sum wrap within the endpoint width: at 10 bits, base 1020
                // plus 6 gives 1026 & 1023 = 2. The sign is therefore extended only after this
                // step.
                value = (base + difference) & ((1 << mode.endpoint_bits) - 1);
            }
            endpoints[e][channel] = is_signed ? sign_extend(value, mode.endpoint_bits) : value;
        }
    }
    for (int e = 0; e < count; ++e) {
        for (int& channel : endpoints[e]) {
            // Comes last because the differences apply to the stored precision, not to the widened
            // range.
            channel = unquantize(channel, mode.endpoint_bits, is_signed);
        }
    }
    return endpoints;
}

}  // namespace

Bc7Pixels decode_bc7_block(const std::uint8_t* block) {
    Bc7Pixels pixels{};
    // Must precede the table lookup: countr_zero of a zero byte is 8, one past the last mode.
    if (block[0] == 0) {
        return pixels;  // the reserved mode
    }
    // The mode is the number of zero bits below the first one bit: 0x01 is mode 0 and 0x40 is mode
    // 6. Bits above that one already belong to the next fields.
    const int mode_number = std::countr_zero(block[0]);
    const Bc7Mode& mode = bc7_modes[mode_number];
    BlockBits bits(block);
    // Skips the zeros and the one bit that ends them.
    bits.read(mode_number + 1);
    const unsigned partition = bits.read(mode.partition_bits);
    const unsigned rotation = bits.read(mode.rotation_bits);
    const bool colour_from_second = bits.read(mode.selector_bits) != 0;
    const Bc7Endpoints endpoints = read_bc7_endpoints(bits, mode);
    const Indices first = read_indices(bits, mode.index_bits, mode.subsets, partition);
    // The second set has no subsets of its own, so pixel 0 is its sole anchor. It is stored after
    // the whole first set, whichever of the two serves colour.
    const Indices second =
        mode.second_index_bits > 0 ? read_indices(bits, mode.second_index_bits, 1, 0) : first;
    const Indices& colour = colour_from_second ? second : first;
    const Indices& alpha = colour_from_second ? first : second;
    // The widths must follow the same choice as the sets. In mode 4, selector 0 gives colour 2-bit
    // and alpha 3-bit indices, and selector 1 the reverse. With a single set, both use index_bits.
    const int colour_bits = colour_from_second ? mode.second_index_bits : mode.index_bits;
    const int alpha_bits = mode.second_index_bits > 0 && !colour_from_second
                               ? mode.second_index_bits
                               : mode.index_bits;
    for (int pixel = 0; pixel < 16; ++pixel) {
        const int subset = subset_of(mode.subsets, partition, pixel);
        const auto& start = endpoints[2 * subset];
        const auto& end = endpoints[2 * subset + 1];
        std::array<std::uint8_t, 4>& out = pixels[pixel];
        for (int channel = 0; channel < 3; ++channel) {
            out[channel] = static_cast<std::uint8_t>(
                interpolate(start[channel], end[channel], weight(colour_bits, colour[pixel])));
        }
        out[3] = static_cast<std::uint8_t>(
            interpolate(start[3], end[3], weight(alpha_bits, alpha[pixel])));
        // Rotation 1 swaps alpha with red, 2 with green and 3 with blue. It has to wait until all
        // four channels are interpolated, since the stored alpha slot has its own index and
        // endpoint precision.
        if (rotation > 0) {
            std::swap(out[3], out[rotation - 1]);  // alpha was kept in that channel's place
        }
    }
    return pixels;
}

Bc6hPixels decode_bc6h_block(const std::uint8_t* block, bool is_signed) {
    Bc6hPixels pixels{};
    // The two lowest bits decide how long the mode number is. With 0x21 they are 1, so the mode is
    // 1 and the rest is endpoint data; with 0x23 they are 3, so five bits count and the mode is
    // again 3.
    const unsigned mode_number = (block[0] & 3) < 2 ? block[0] & 3u : block[0] & 31u;
    const Bc6hMode* mode = bc6h_mode(mode_number);
    if (mode == nullptr) {
        return pixels;  // a reserved mode
    }
    BlockBits bits(block);
    // Must skip as many bits as the mode number took, because the layouts start right after it.
    bits.read(mode_number < 2 ? 2 : 5);
    unsigned partition = 0;
    const Bc6hEndpoints endpoints = read_bc6h_endpoints(bits, *mode, is_signed, partition);
    const int subsets = mode->two_subsets ? 2 : 1;
    // Two subsets leave 46 bits for indices and one leaves 63, which fits 3-bit and 4-bit indices
    // less their anchors.
    const int index_bits = mode->two_subsets ? 3 : 4;
    const Indices indices = read_indices(bits, index_bits, subsets, partition);
    for (int pixel = 0; pixel < 16; ++pixel) {
        const int subset = subset_of(subsets, partition, pixel);
        const int w = weight(index_bits, indices[pixel]);
        for (int channel = 0; channel < 3; ++channel) {
            const int value =
                interpolate(endpoints[2 * subset][channel], endpoints[2 * subset + 1][channel], w);
            // Conversion follows interpolation: the blend runs on the widened integers, not on
            // half-float values.
            pixels[pixel][channel] = to_half(value, is_signed);
        }
    }
    return pixels;
}

}  // namespace lumiplot
