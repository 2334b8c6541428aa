#include "decoder_fixtures.hpp"

#include <cctype>
#include <fstream>
#include <iterator>

#include "engine/decode/read_image.hpp"

namespace lumiplot {

namespace {

std::string fixture_path(const std::string& name) {
    return std::string(LUMIPLOT_FIXTURES_DIR) + "/images/" + name;
}

double sample_at(const Image& image, std::uint32_t x, std::uint32_t y, int channel) {
    const std::size_t index = std::size_t{x} * image.channels() + channel;
    switch (sample_type(image.layout())) {
        case SampleType::u8:
            return image.row<std::uint8_t>(y)[index];
        case SampleType::u16:
            return image.row<std::uint16_t>(y)[index];
        case SampleType::f32:
            return image.row<float>(y)[index];
    }
    return 0;
}

}  // namespace

void DecoderFixtureTest::SetUp() {
    contents_ = read_fixture(GetParam().name);
    ASSERT_FALSE(contents_.empty()) << "missing fixture " << GetParam().name;
}

std::string fixture_test_name(const ::testing::TestParamInfo<DecoderFixture>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

std::vector<std::uint8_t> read_fixture(const std::string& name) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Result<Image> decode_as(const std::string& name, std::span<const std::uint8_t> contents,
                        const DecodeLimits& limits) {
    const ImageFormat* format = format_for_extension(image_extension(name));
    if (format == nullptr) {
        return failure("no format for " + name);
    }
    return format->decode(contents, limits);
}

TEST_P(DecoderFixtureTest, GivesSizeLayoutAndPixels) {
    const DecoderFixture& fixture = GetParam();
    const Result<Image> image = read_image(fixture_path(fixture.name));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width(), fixture.width);
    EXPECT_EQ(image->height(), fixture.height);
    ASSERT_EQ(image->layout(), fixture.layout);
    for (const Probe& probe : fixture.probes) {
        ASSERT_EQ(probe.samples.size(), static_cast<std::size_t>(image->channels()));
        for (int channel = 0; channel < image->channels(); ++channel) {
            EXPECT_NEAR(sample_at(*image, probe.x, probe.y, channel), probe.samples[channel],
                        fixture.tolerance)
                << "pixel (" << probe.x << ", " << probe.y << ") channel " << channel;
        }
    }
}

// Every cut, from inside the header to one byte short, fails with a message, except in the
// few trailing bytes that a format cannot miss; those must still decode without harm.
TEST_P(DecoderFixtureTest, FailsWithMessageWhenTruncated) {
    const DecoderFixture& fixture = GetParam();
    for (std::size_t length = 0; length < contents_.size(); ++length) {
        const Result<Image> image = decode_as(fixture.name, std::span(contents_).first(length));
        if (length < contents_.size() - fixture.undetectable_tail) {
            ASSERT_FALSE(image) << "cut to " << length << " of " << contents_.size() << " bytes";
        }
        if (!image) {
            EXPECT_FALSE(image.error().empty());
        }
    }
}

// Every byte in turn is flipped. Damage to the first byte (a signature or, for TGA, the
// length of the ID field that precedes everything) must be reported; damage elsewhere that a
// format cannot notice may decode, but never crash or read out of bounds (the sanitizer build
// watches that). A small limit spares allocating large images when a size field is hit.
TEST_P(DecoderFixtureTest, SurvivesEveryFlippedByte) {
    const DecoderFixture& fixture = GetParam();
    const DecodeLimits limits{std::uint64_t{1} << 20};
    std::vector<std::uint8_t> damaged = contents_;
    for (std::size_t offset = 0; offset < damaged.size(); ++offset) {
        damaged[offset] ^= 0xFF;
        const Result<Image> image = decode_as(fixture.name, damaged, limits);
        if (offset == 0) {
            EXPECT_FALSE(image) << "the first byte was damaged";
        }
        if (!image) {
            EXPECT_FALSE(image.error().empty()) << "byte " << offset;
        }
        damaged[offset] ^= 0xFF;
    }
}

// The limit is checked against the layout the decoder yields, before any pixel is decoded.
TEST_P(DecoderFixtureTest, RefusesAnImageOneByteOverTheLimit) {
    const DecoderFixture& fixture = GetParam();
    const bool cropped = fixture.decoded_width != 0;
    std::uint64_t size = 0;
    ASSERT_TRUE(pixel_data_size(cropped ? fixture.decoded_width : fixture.width,
                                cropped ? fixture.decoded_height : fixture.height, fixture.layout,
                                size));
    const Result<Image> refused = decode_as(fixture.name, contents_, DecodeLimits{size - 1});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Memory limit exceeded");
    EXPECT_TRUE(decode_as(fixture.name, contents_, DecodeLimits{size}));
}

}  // namespace lumiplot
