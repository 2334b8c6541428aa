// BC7 and BC6H blocks written here field by field as the formats' definition lays them out,
// with the colours that definition gives them, and the DXGI variants of formats read before;
// all through the DDS decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "decoder_fixtures.hpp"

namespace lumiplot {
namespace {

// A 16-byte block written from its lowest bit up.
class BlockBits {
  public:
    BlockBits& put(std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i, ++position_) {
            if (value >> i & 1) {
                block_.at(position_ / 8) |= static_cast<std::uint8_t>(1 << position_ % 8);
            }
        }
        return *this;
    }
    // Bits high down to low of value, the highest first, as BC6H stores a few fields.
    BlockBits& put_reversed(std::uint32_t value, int high, int low) {
        for (int bit = high; bit >= low; --bit) {
            put(value >> bit & 1, 1);
        }
        return *this;
    }
    // One index per pixel, row by row, one bit shorter at each anchor pixel.
    BlockBits& indices(const std::array<std::uint8_t, 16>& values, int bits,
                       std::initializer_list<int> anchors) {
        for (int pixel = 0; pixel < 16; ++pixel) {
            const bool anchor = std::find(anchors.begin(), anchors.end(), pixel) != anchors.end();
            put(values[pixel], anchor ? bits - 1 : bits);
        }
        return *this;
    }
    std::vector<std::uint8_t> block() const {
        EXPECT_EQ(position_, 128) << "a block holds 128 bits";
        return {block_.begin(), block_.end()};
    }

  private:
    std::array<std::uint8_t, 16> block_{};
    int position_ = 0;
};

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A DDS file of one surface in a format of the extended header.
std::vector<std::uint8_t> dds_of(std::uint32_t dxgi_format, const std::vector<std::uint8_t>& data,
                                 std::uint32_t width = 4, std::uint32_t height = 4) {
    std::vector<std::uint8_t> file{'D', 'D', 'S', ' '};
    for (const std::uint32_t field : {124u, 0x1007u, height, width}) {
        put_le32(file, field);
    }
    file.resize(76, 0);
    for (const std::uint32_t field : {32u, 0x4u}) {  // pixel format: size, flags
        put_le32(file, field);
    }
    file.insert(file.end(), {'D', 'X', '1', '0'});
    file.resize(128, 0);
    for (const std::uint32_t field : {dxgi_format, 3u, 0u, 1u, 0u}) {
        put_le32(file, field);
    }
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

double sample_of(const Image& image, int pixel, int channel) {
    const std::size_t index = static_cast<std::size_t>(pixel) * image.channels() + channel;
    return sample_type(image.layout()) == SampleType::f32
               ? image.samples<float>()[index]
               : static_cast<double>(image.samples<std::uint8_t>()[index]);
}

struct Expected {
    int pixel;  // row by row
    std::vector<double> samples;
};

struct BlockCase {
    const char* label;
    std::uint32_t dxgi_format;
    std::vector<std::uint8_t> (*block)();
    std::vector<Expected> pixels;
};

class BlockFormat : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockFormat, GivesTheColoursItsFieldsDefine) {
    const Result<Image> image =
        decode_as("a.dds", dds_of(GetParam().dxgi_format, GetParam().block()));
    ASSERT_TRUE(image) << image.error();
    for (const Expected& expected : GetParam().pixels) {
        ASSERT_EQ(expected.samples.size(), static_cast<std::size_t>(image->channels()));
        for (int channel = 0; channel < image->channels(); ++channel) {
            EXPECT_FLOAT_EQ(sample_of(*image, expected.pixel, channel), expected.samples[channel])
                << "pixel " << expected.pixel << " channel " << channel;
        }
    }
}

std::string case_name(const testing::TestParamInfo<BlockCase>& info) {
    return info.param.label;
}

// --- BC7. Endpoints are widened to 8 bits by repeating their top bits; index weights are in
// 64ths: 0 21 43 64 (2 bits), 0 9 18 27 37 46 55 64 (3), 0 4 9 ... 34 ... 60 64 (4).

std::vector<std::uint8_t> bc7_mode0() {
    return BlockBits()
        .put(1, 1)
        .put(0, 4)  // partition 0: rows 0011 0011 0221 2222; anchors 0, 3, 15
        .put(15, 4)
        .put(0, 4)
        .put(0, 4)
        .put(0, 4)
        .put(0, 4)
        .put(8, 4)  // red, endpoints 0 to 5
        .put(0, 4)
        .put(0, 4)
        .put(15, 4)
        .put(0, 4)
        .put(0, 4)
        .put(8, 4)  // green
        .put(0, 4)
        .put(0, 4)
        .put(0, 4)
        .put(0, 4)
        .put(15, 4)
        .put(8, 4)  // blue
        .put(0, 1)
        .put(0, 1)
        .put(1, 1)
        .put(1, 1)
        .put(0, 1)
        .put(1, 1)  // each one's lowest bit
        .indices({0, 0, 0, 0, 0, 0, 4, 0, 0, 7, 0, 0, 0, 0, 0, 0}, 3, {0, 3, 15})
        .block();
}

std::vector<std::uint8_t> bc7_mode1() {
    return BlockBits()
        .put(0b10, 2)
        .put(17, 6)  // partition 17: pixels 1, 2, 3 and 7 in subset 1, whose anchor is pixel 2
        .put(63, 6)
        .put(0, 6)
        .put(0, 6)
        .put(0, 6)  // red, endpoints 0 to 3
        .put(0, 6)
        .put(0, 6)
        .put(63, 6)
        .put(0, 6)  // green
        .put(0, 6)
        .put(0, 6)
        .put(0, 6)
        .put(63, 6)  // blue
        .put(1, 1)
        .put(0, 1)  // the lowest bit of each subset
        .indices({0, 7, 3, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, {0, 2})
        .block();
}

std::vector<std::uint8_t> bc7_mode2() {
    return BlockBits()
        .put(0b100, 3)
        .put(1, 6)  // partition 1: rows 0001 0011 2211 2221; anchors 0, 3, 8
        .put(31, 5)
        .put(0, 5)
        .put(0, 5)
        .put(0, 5)
        .put(0, 5)
        .put(16, 5)
        .put(0, 5)
        .put(0, 5)
        .put(31, 5)
        .put(0, 5)
        .put(0, 5)
        .put(16, 5)
        .put(0, 5)
        .put(0, 5)
        .put(0, 5)
        .put(0, 5)
        .put(31, 5)
        .put(16, 5)
        .indices({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0}, 2, {0, 3, 8})
        .block();
}

std::vector<std::uint8_t> bc7_mode3() {
    return BlockBits()
        .put(0b1000, 4)
        .put(0, 6)  // partition 0: columns 2 and 3 in subset 1, whose anchor is pixel 15
        .put(127, 7)
        .put(0, 7)
        .put(0, 7)
        .put(0, 7)
        .put(0, 7)
        .put(0, 7)
        .put(64, 7)
        .put(0, 7)
        .put(0, 7)
        .put(0, 7)
        .put(0, 7)
        .put(0, 7)
        .put(1, 1)
        .put(0, 1)
        .put(0, 1)
        .put(1, 1)
        .indices({1, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {0, 15})
        .block();
}

std::vector<std::uint8_t> bc7_mode4() {
    return BlockBits()
        .put(0b10000, 5)
        .put(1, 2)  // rotation: alpha and red change places
        .put(1, 1)  // colour takes the 3-bit indices, alpha the 2-bit ones
        .put(31, 5)
        .put(0, 5)
        .put(0, 5)
        .put(31, 5)
        .put(10, 5)
        .put(20, 5)  // red, green, blue
        .put(63, 6)
        .put(0, 6)  // alpha
        .indices({1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {0})
        .indices({0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, {0})
        .block();
}

std::vector<std::uint8_t> bc7_mode5() {
    return BlockBits()
        .put(0b100000, 6)
        .put(2, 2)  // rotation: alpha and green change places
        .put(127, 7)
        .put(0, 7)
        .put(0, 7)
        .put(127, 7)
        .put(64, 7)
        .put(32, 7)
        .put(200, 8)
        .put(10, 8)
        .indices({1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {0})  // colour
        .indices({0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {0})  // alpha
        .block();
}

std::vector<std::uint8_t> bc7_mode6() {
    return BlockBits()
        .put(0b1000000, 7)
        .put(10, 7)
        .put(100, 7)
        .put(20, 7)
        .put(90, 7)
        .put(30, 7)
        .put(80, 7)
        .put(127, 7)
        .put(64, 7)
        .put(0, 1)
        .put(1, 1)
        .indices({0, 15, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, {0})
        .block();
}

std::vector<std::uint8_t> bc7_mode7() {
    return BlockBits()
        .put(0b10000000, 8)
        .put(13, 6)  // partition 13: the lower two rows in subset 1, whose anchor is pixel 15
        .put(31, 5)
        .put(0, 5)
        .put(0, 5)
        .put(0, 5)
        .put(0, 5)
        .put(0, 5)
        .put(31, 5)
        .put(0, 5)
        .put(0, 5)
        .put(0, 5)
        .put(0, 5)
        .put(31, 5)
        .put(31, 5)
        .put(0, 5)
        .put(16, 5)
        .put(0, 5)
        .put(1, 1)
        .put(0, 1)
        .put(0, 1)
        .put(1, 1)
        .indices({1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}, 2, {0, 15})
        .block();
}

std::vector<std::uint8_t> zero_block() {
    return std::vector<std::uint8_t>(16, 0);
}

constexpr std::uint32_t bc7_unorm = 98;

INSTANTIATE_TEST_SUITE_P(
    Bc7, BlockFormat,
    testing::Values(
        // Endpoints 0 to 5: (247, 0, 0) (0, 0, 0) (8, 255, 8) (8, 8, 8) (0, 0, 247) (140 x 3).
        BlockCase{"mode0_three_subsets",
                  bc7_unorm,
                  bc7_mode0,
                  {{0, {247, 0, 0, 255}},
                   {3, {8, 255, 8, 255}},
                   {6, {8, 112, 8, 255}},
                   {9, {140, 140, 140, 255}},
                   {12, {0, 0, 247, 255}}}},
        // Endpoints (255, 2, 2) (2, 2, 2) (0, 253, 0) (0, 0, 253); the anchor at pixel 2 takes
        // index 3 in 2 bits, weight 27.
        BlockCase{"mode1_shared_lowest_bits",
                  bc7_unorm,
                  bc7_mode1,
                  {{0, {255, 2, 2, 255}},
                   {1, {0, 0, 253, 255}},
                   {2, {0, 146, 107, 255}},
                   {3, {0, 253, 0, 255}},
                   {5, {2, 2, 2, 255}}}},
        BlockCase{"mode2_three_subsets",
                  bc7_unorm,
                  bc7_mode2,
                  {{0, {255, 0, 0, 255}},
                   {3, {0, 255, 0, 255}},
                   {8, {43, 43, 215, 255}},
                   {12, {132, 132, 132, 255}},
                   {15, {0, 255, 0, 255}}}},
        BlockCase{"mode3_two_subsets",
                  bc7_unorm,
                  bc7_mode3,
                  {{0, {171, 1, 1, 255}},
                   {1, {0, 0, 0, 255}},
                   {2, {1, 1, 1, 255}},
                   {3, {0, 128, 0, 255}},
                   {15, {0, 128, 0, 255}}}},
        // Before the rotation, pixel 0 is (255, 0, 82) at alpha 171.
        BlockCase{"mode4_rotation_and_index_selection",
                  bc7_unorm,
                  bc7_mode4,
                  {{0, {171, 0, 82, 255}}, {1, {0, 255, 165, 0}}, {2, {255, 0, 82, 255}}}},
        // Before the rotation, pixel 0 is (171, 84, 108) at alpha 200.
        BlockCase{"mode5_rotation",
                  bc7_unorm,
                  bc7_mode5,
                  {{0, {171, 200, 108, 84}}, {1, {0, 10, 64, 255}}, {2, {255, 200, 129, 0}}}},
        BlockCase{"mode6_one_subset",
                  bc7_unorm,
                  bc7_mode6,
                  {{0, {20, 40, 60, 254}}, {1, {201, 181, 161, 129}}, {2, {116, 115, 114, 188}}}},
        BlockCase{"mode7_alpha_in_two_subsets",
                  bc7_unorm,
                  bc7_mode7,
                  {{0, {171, 3, 3, 171}},
                   {4, {255, 4, 4, 255}},
                   {8, {4, 4, 255, 4}},
                   {15, {0, 251, 0, 130}}}},
        BlockCase{"reserved_mode", bc7_unorm, zero_block, {{0, {0, 0, 0, 0}}, {15, {0, 0, 0, 0}}}}),
    case_name);

// --- BC6H. Endpoints are widened to 16 bits (x of 10 bits becomes 64x + 32, the largest 0xFFFF),
// interpolated as in BC7, and scaled to the bits of a half float: by 31/64 unsigned, by 31/32
// with the sign apart when signed.

std::vector<std::uint8_t> bc6h_mode3(std::array<std::uint32_t, 6> endpoints,
                                     const std::array<std::uint8_t, 16>& indices) {
    BlockBits bits;
    bits.put(0b00011, 5);
    for (const std::uint32_t field : endpoints) {
        bits.put(field, 10);
    }
    return bits.indices(indices, 4, {0}).block();
}

std::vector<std::uint8_t> bc6h_mode3_unsigned() {
    return bc6h_mode3({1023, 0, 512, 0, 1023, 0},
                      {0, 15, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

std::vector<std::uint8_t> bc6h_mode3_signed() {
    return bc6h_mode3({-256 & 0x3FF, 511, 0, 0, 0, 0}, {});
}

// 16-bit endpoints: the first's top six bits stored highest first, the second's as 4-bit
// differences from it (-1, 7, -8).
std::vector<std::uint8_t> bc6h_mode15() {
    return BlockBits()
        .put(0b01111, 5)
        .put(0x8800 & 0x3FF, 10)
        .put(0x0400 & 0x3FF, 10)
        .put(0xC000 & 0x3FF, 10)
        .put(-1 & 15, 4)
        .put_reversed(0x8800, 15, 10)
        .put(7, 4)
        .put_reversed(0x0400, 15, 10)
        .put(-8 & 15, 4)
        .put_reversed(0xC000, 15, 10)
        .indices({0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, {0})
        .block();
}

// Two subsets (partition 13: the lower two rows, anchor 15). Endpoint 0 is (100, 200, 300) of
// 10 bits; the others are 5-bit differences from it: (15, -16, 0), (-1, 0, 1), (0, 5, -5).
std::vector<std::uint8_t> bc6h_mode0() {
    const auto bit = [](int value, int n) { return static_cast<std::uint32_t>(value) >> n & 1; };
    const int g2 = 0, b2 = 1, g3 = 5, b3 = -5;
    return BlockBits()
        .put(0b00, 2)
        .put(bit(g2, 4), 1)
        .put(bit(b2, 4), 1)
        .put(bit(b3, 4), 1)
        .put(100, 10)
        .put(200, 10)
        .put(300, 10)
        .put(15, 5)
        .put(bit(g3, 4), 1)
        .put(g2 & 15, 4)
        .put(-16 & 31, 5)
        .put(bit(b3, 0), 1)
        .put(g3 & 15, 4)
        .put(0, 5)
        .put(bit(b3, 1), 1)
        .put(b2 & 15, 4)
        .put(-1 & 31, 5)
        .put(bit(b3, 2), 1)
        .put(0, 5)
        .put(bit(b3, 3), 1)
        .put(13, 5)
        .indices({0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 3, {0, 15})
        .block();
}

// Signed, two subsets (partition 0, anchor 15). Endpoint 0 is (-10, 20, 0) of 7 bits, endpoint
// 1 differs from it by (-5, 31, 0) in 6 bits, the second subset's by nothing.
std::vector<std::uint8_t> bc6h_mode1_signed() {
    return BlockBits()
        .put(0b01, 2)
        .put(0, 3)  // bits of the second subset's differences
        .put(-10 & 127, 7)
        .put(0, 3)
        .put(20, 7)
        .put(0, 3)
        .put(0, 7)
        .put(0, 3)
        .put(-5 & 63, 6)
        .put(0, 4)
        .put(31, 6)
        .put(0, 4)
        .put(0, 6)
        .put(0, 4)
        .put(0, 6)
        .put(0, 6)
        .put(0, 5)
        .indices({0, 7, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, {0, 15})
        .block();
}

std::vector<std::uint8_t> bc6h_reserved_mode() {
    return BlockBits().put(0b10011, 5).put(0, 32).put(0, 32).put(0, 32).put(0, 27).block();
}

constexpr std::uint32_t bc6h_unsigned = 95;
constexpr std::uint32_t bc6h_signed = 96;

INSTANTIATE_TEST_SUITE_P(
    Bc6h, BlockFormat,
    testing::Values(
        // Pixel 2 is 30/64 of the first endpoint and 34/64 of the second.
        BlockCase{"mode3_unsigned",
                  bc6h_unsigned,
                  bc6h_mode3_unsigned,
                  {{0, {65504, 0, 1.5146484375}},
                   {1, {0, 65504, 0}},
                   {2, {0.765625, 2.935546875, 0.004970550537109375}}}},
        // -256 of 10 signed bits is half float -1.530..., 511 the largest, 65504.
        BlockCase{"mode3_signed",
                  bc6h_signed,
                  bc6h_mode3_signed,
                  {{0, {-1.5302734375, 65504, 0}}, {15, {-1.5302734375, 65504, 0}}}},
        BlockCase{"mode15_highest_bits_reversed",
                  bc6h_unsigned,
                  bc6h_mode15,
                  {{0, {2.9375, 2.956390380859375e-05, 320}},
                   {1, {2.935546875, 2.9742717742919922e-05, 319}}}},
        BlockCase{"mode0_two_subsets_of_differences",
                  bc6h_unsigned,
                  bc6h_mode0,
                  {{0, {0.0002543926239013672, 0.0020885467529296875, 0.0171356201171875}},
                   {1, {0.00036525726318359375, 0.0015478134155273438, 0.0171356201171875}},
                   {8, {0.00024700164794921875, 0.0020885467529296875, 0.017608642578125}},
                   {15, {0.00025010108947753906, 0.0022125244140625, 0.01641845703125}}}},
        BlockCase{"mode1_signed_differences",
                  bc6h_signed,
                  bc6h_mode1_signed,
                  {{0, {-0.00106048583984375, 0.0301513671875, 0}},
                   {1, {-0.005889892578125, 996, 0}},
                   {2, {-0.00106048583984375, 0.0301513671875, 0}},
                   {5, {-0.0029010772705078125, 12.8828125, 0}}}},
        BlockCase{"reserved_mode", bc6h_unsigned, bc6h_reserved_mode, {{0, {0, 0, 0}}}}),
    case_name);

// --- The DXGI variants of formats read before.

std::vector<std::uint8_t> random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// A typeless format is read as its unsigned normalised variant, or float for 32-bit channels.
TEST(DdsDxgiFormats, TypelessReadsAsItsUnsignedVariant) {
    const std::pair<std::uint32_t, std::uint32_t> typeless_and_read_as[] = {
        {1, 2},   {5, 6},   {9, 11},  {23, 24}, {27, 28}, {48, 49}, {53, 56}, {60, 61}, {70, 71},
        {73, 74}, {76, 77}, {79, 80}, {82, 83}, {90, 87}, {92, 88}, {94, 95}, {97, 98}};
    // Enough for a 4 x 4 surface of any of them; the rest is ignored as smaller mip levels.
    const std::vector<std::uint8_t> data = random_bytes(16 * 16, 7);
    for (const auto& [typeless, variant] : typeless_and_read_as) {
        SCOPED_TRACE("DXGI format " + std::to_string(typeless));
        Result<Image> image = decode_as("a.dds", dds_of(typeless, data));
        Result<Image> expected = decode_as("a.dds", dds_of(variant, data));
        ASSERT_TRUE(image) << image.error();
        ASSERT_TRUE(expected) << expected.error();
        ASSERT_EQ(image->layout(), expected->layout());
        EXPECT_TRUE(std::ranges::equal(image->bytes(), expected->bytes()));
    }
}

// Signed normalised samples run from -1 (or the one code below it) to 1 and are shown as 0 to
// 1; alpha has no meaning below 0 and is cut there.
TEST(DdsDxgiFormats, SignedNormalisedSamplesAreShownFromZeroToOne) {
    const Result<Image> grey = decode_as("a.dds", dds_of(63, {0x80, 0x81, 0x00, 0x7F}, 4, 1));
    ASSERT_TRUE(grey) << grey.error();
    EXPECT_EQ(grey->layout(), PixelLayout::grey8);
    EXPECT_TRUE(std::ranges::equal(grey->samples<std::uint8_t>(),
                                   std::vector<std::uint8_t>{0, 0, 128, 255}));

    const Result<Image> colour =
        decode_as("a.dds", dds_of(31, {0x81, 0x00, 0x7F, 0xC0, 0x40, 0x40, 0x40, 0x40}, 2, 1));
    ASSERT_TRUE(colour) << colour.error();
    EXPECT_TRUE(std::ranges::equal(colour->samples<std::uint8_t>(),
                                   std::vector<std::uint8_t>{0, 128, 255, 0, 192, 192, 192, 129}));

    // BC4: ends 100 and -100 with six steps between; index 2 is (6 * 100 - 100) / 7 = 71.4.
    // With the ends the other way round, indices 6 and 7 are -1 and 1.
    const std::vector<std::uint8_t> blocks{100,  0x9C, 0b10001000, 0, 0, 0, 0, 0,
                                           0x9C, 100,  0b00111110, 0, 0, 0, 0, 0};
    const Result<Image> red = decode_as("a.dds", dds_of(81, blocks, 8, 4));
    ASSERT_TRUE(red) << red.error();
    const auto samples = red->samples<std::uint8_t>();
    EXPECT_EQ(samples[0], 228);  // 100
    EXPECT_EQ(samples[1], 27);   // -100
    EXPECT_EQ(samples[2], 199);  // 71.4
    EXPECT_EQ(samples[4], 0);    // -1
    EXPECT_EQ(samples[5], 255);  // 1
}

}  // namespace
}  // namespace lumiplot
