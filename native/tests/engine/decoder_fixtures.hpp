#pragma once

// Decoders run on real files: each table of fixtures gets the same four checks (pixels,
// every truncation, every flipped byte, the memory limit), defined once in
// decoder_fixtures.cpp and instantiated by each table.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "engine/decode/decoder.hpp"

namespace lumiplot {

struct Probe {
    std::uint32_t x;
    std::uint32_t y;
    std::vector<double> samples;  // one per channel of the layout
};

struct DecoderFixture {
    const char* name;  // under native/tests/fixtures/images/
    std::uint32_t width;
    std::uint32_t height;
    PixelLayout layout;
    double tolerance;
    std::vector<Probe> probes;
    // Trailing bytes whose loss the format cannot notice; every shorter cut must fail.
    std::size_t undetectable_tail = 0;
    // The size that the memory limit counts, when the file shows a crop of what it decodes.
    std::uint32_t decoded_width = 0;
    std::uint32_t decoded_height = 0;
};

class DecoderFixtureTest : public ::testing::TestWithParam<DecoderFixture> {
  protected:
    void SetUp() override;
    std::vector<std::uint8_t> contents_;
};

// The test's name: the fixture's file name with every other character than a letter or a
// digit as "_".
std::string fixture_test_name(const ::testing::TestParamInfo<DecoderFixture>& info);

std::vector<std::uint8_t> read_fixture(const std::string& name);

// Decodes through the extension table, as the application does.
Result<Image> decode_as(const std::string& name, std::span<const std::uint8_t> contents,
                        const DecodeLimits& limits = {});

}  // namespace lumiplot
