#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder_fixtures.hpp"

namespace lumiplot {
namespace {

// Made by native/tests/fixtures/make-handwritten-format-fixtures from 7 x 5 pictures whose
// corners all differ, so a flipped or mirrored decode shows. Values were checked against
// Pillow and ImageMagick where they read the file.
const DecoderFixture handwritten_fixtures[] = {
    // Undetectable loss at the end: the last row's padding.
    {"bmp-bitmap1.bmp",
     7,
     5,
     PixelLayout::grey8,
     1e-6,
     {{0, 0, {0}}, {6, 0, {255}}, {0, 4, {0}}, {6, 4, {255}}, {3, 2, {0}}},
     3},
    // Undetectable loss at the end: the end-of-line and end-of-bitmap markers after the last row.
    {"bmp-grey8-rle8.bmp",
     7,
     5,
     PixelLayout::grey8,
     1e-6,
     {{0, 0, {0}}, {6, 0, {210}}, {0, 4, {40}}, {6, 4, {250}}, {3, 2, {125}}},
     2},
    // Undetectable loss at the end: the last row's padding.
    {"bmp-grey8.bmp",
     7,
     5,
     PixelLayout::grey8,
     1e-6,
     {{0, 0, {0}}, {6, 0, {210}}, {0, 4, {40}}, {6, 4, {250}}, {3, 2, {125}}},
     1},
    // Undetectable loss at the end: the last row's padding.
    {"bmp-os2-palette8.bmp",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {15, 20, 255}},
      {6, 0, {195, 20, 135}},
      {0, 4, {15, 220, 175}},
      {6, 4, {195, 220, 55}},
      {3, 2, {105, 120, 155}}},
     1},
    {"bmp-palette4.bmp",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {30, 20, 245}},
      {6, 0, {180, 20, 145}},
      {0, 4, {30, 195, 175}},
      {6, 4, {180, 195, 65}},
      {3, 2, {105, 145, 145}}}},
    // Undetectable loss at the end: the last row's padding.
    {"bmp-rgb24-top-down.bmp",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {15, 20, 255}},
      {6, 0, {195, 20, 135}},
      {0, 4, {15, 220, 175}},
      {6, 4, {195, 220, 55}},
      {3, 2, {105, 120, 155}}},
     3},
    // Undetectable loss at the end: the last row's padding.
    {"bmp-rgb24.bmp",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {15, 20, 255}},
      {6, 0, {195, 20, 135}},
      {0, 4, {15, 220, 175}},
      {6, 4, {195, 220, 55}},
      {3, 2, {105, 120, 155}}},
     3},
    // Undetectable loss at the end: the last row's padding.
    {"bmp-rgb565.bmp",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {8, 16, 255}},
      {6, 0, {189, 16, 132}},
      {0, 4, {8, 219, 173}},
      {6, 4, {189, 219, 49}},
      {3, 2, {99, 117, 148}}},
     2},
    {"bmp-rgba32-v5.bmp",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {15, 20, 255, 255}},
      {6, 0, {195, 20, 135, 45}},
      {0, 4, {15, 220, 175, 255}},
      {6, 4, {195, 220, 55, 45}},
      {3, 2, {105, 120, 155, 150}}}},
    {"bmp-rle4-delta.bmp",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {224, 31, 112}},
      {6, 0, {224, 31, 112}},
      {0, 4, {16, 239, 8}},
      {6, 4, {48, 207, 24}},
      {3, 2, {0, 255, 0}},
      {5, 1, {192, 63, 96}}}},
    // Masks of 7 bits of red, 18 of green and 7 of blue, scaled into 16 bits. ImageMagick puts
    // a 7-bit value in the top bits without repeating it, so its values (these) lie up to 511
    // below a full scale.
    {"bmp-rgb32-7187.bmp",
     7,
     5,
     PixelLayout::rgb16,
     511,
     {{0, 0, {3584, 5140, 65024}},
      {6, 0, {49664, 5140, 34304}},
      {0, 4, {3584, 56540, 44544}},
      {6, 4, {49664, 56540, 13824}},
      {3, 2, {26624, 30840, 39424}}}},
    // Indices 0 to 14 into a palette of red, green and blue: past it, black, as browsers show
    // it (ImageMagick shows entry 0 there, Pillow the grey of the index's value).
    {"bmp-palette-index-out-of-range.bmp",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {200, 10, 10}},
      {1, 0, {10, 200, 10}},
      {2, 0, {10, 10, 200}},
      {3, 0, {0, 0, 0}},
      {1, 1, {0, 0, 0}},
      {6, 4, {0, 0, 0}}}},
    // The pixel-data offset points at the palette, not past it: the pixels follow the
    // palette, as Pillow reads them. Undetectable loss at the end: the last row's padding.
    {"bmp-offset-at-palette.bmp",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {15, 20, 255}},
      {6, 0, {195, 20, 135}},
      {0, 4, {15, 220, 175}},
      {6, 4, {195, 220, 55}},
      {3, 2, {105, 120, 155}}},
     1},
    {"dds-bc4-ati1.dds",
     7,
     5,
     PixelLayout::grey8,
     1e-6,
     {{0, 0, {15}}, {6, 0, {195}}, {0, 4, {15}}, {6, 4, {195}}, {3, 2, {105}}}},
    {"dds-bc5-dx10.dds",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {15, 20, 0}},
      {6, 0, {195, 20, 0}},
      {0, 4, {15, 220, 0}},
      {6, 4, {195, 220, 0}},
      {3, 2, {105, 127, 0}}}},
    {"dds-bgr.dds",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {15, 20, 255}},
      {6, 0, {195, 20, 135}},
      {0, 4, {15, 220, 175}},
      {6, 4, {195, 220, 55}},
      {3, 2, {105, 120, 155}}}},
    {"dds-bgra.dds",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {15, 20, 255, 255}},
      {6, 0, {195, 20, 135, 45}},
      {0, 4, {15, 220, 175, 255}},
      {6, 4, {195, 220, 55, 45}},
      {3, 2, {105, 120, 155, 150}}}},
    // Undetectable loss at the end: the smaller mip levels.
    {"dds-dxt1-mipmaps-8x8.dds",
     8,
     8,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {16, 20, 255, 255}},
      {7, 0, {167, 87, 132, 255}},
      {0, 7, {46, 153, 181, 255}},
      {7, 7, {198, 219, 57, 255}},
      {4, 4, {107, 121, 156, 255}}},
     24},
    {"dds-dxt1.dds",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {16, 20, 255, 255}},
      {6, 0, {154, 70, 140, 255}},
      {0, 4, {16, 219, 173, 255}},
      {6, 4, {198, 219, 57, 255}},
      {3, 2, {76, 120, 173, 255}}}},
    {"dds-dxt3.dds",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {8, 20, 255, 255}},
      {6, 0, {154, 70, 140, 34}},
      {0, 4, {8, 223, 173, 255}},
      {6, 4, {198, 223, 49, 34}},
      {3, 2, {74, 120, 173, 153}}}},
    {"dds-dxt5.dds",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {16, 20, 255, 255}},
      {6, 0, {154, 70, 140, 45}},
      {0, 4, {16, 219, 173, 255}},
      {6, 4, {198, 219, 57, 45}},
      {3, 2, {76, 120, 173, 150}}}},
    {"dds-half-float.dds",
     7,
     5,
     PixelLayout::rgba_f32,
     1e-6,
     {{0, 0, {0, 0, 1.5, 1}},
      {6, 0, {1.5, 0, 1.5, 1}},
      {0, 4, {0, -2, 1.5, 1}},
      {6, 4, {1.5, -2, 1.5, 1}},
      {3, 2, {0.75, -1, 1.5, 1}}}},
    {"dds-luminance-alpha.dds",
     7,
     5,
     PixelLayout::grey_alpha8,
     1e-6,
     {{0, 0, {0, 255}},
      {6, 0, {210, 45}},
      {0, 4, {40, 255}},
      {6, 4, {250, 45}},
      {3, 2, {125, 150}}}},
    // Written here from the formats' definition, BC6H in mode 3 blocks and BC7 in mode 6; the
    // values agree with Pillow's decoder (BC6H's within its rounding to 8 bits).
    {"dds-bc6h.dds",
     7,
     5,
     PixelLayout::rgb_f32,
     1e-6,
     {{0, 0, {0, 0, 1.484375}},
      {6, 0, {1, 0, 1.484375}},
      {0, 4, {0, 1, 1.484375}},
      {6, 4, {1.5146484375, 1, 1.5146484375}},
      {3, 2, {0.7578125, 0.7578125, 1.5146484375}}}},
    // One block of each of BC6H's fourteen modes, their fields drawn at random: a pin for
    // every mode's layout. Pillow's decoder gives the same where its 8 bits do not clip.
    {"dds-bc6h-every-mode.dds",
     56,
     4,
     PixelLayout::rgb_f32,
     1e-6,
     {{1, 1, {72.75, 3.849609375, 0.0002123117446899414}},
      {5, 1, {562.0, 148.5, 3.1796875}},
      {9, 1, {12.7578125, 5.8650970458984375e-05, 0.36962890625}},
      {13, 1, {0.0001920461654663086, 11.9296875, 0.1920166015625}},
      {17, 1, {0.38671875, 5348.0, 2.4765625}},
      {21, 1, {0.0006489753723144531, 1495.0, 4.90234375}},
      {25, 1, {0.040740966796875, 67.75, 0.03948974609375}},
      {29, 1, {32288.0, 7.71484375, 0.007366180419921875}},
      {33, 1, {24.875, 1136.0, 1.13671875}},
      {37, 1, {0.0033016204833984375, 0.0096435546875, 0.002887725830078125}},
      {41, 1, {1.6796875, 6.953125, 10.7734375}},
      {45, 1, {514.0, 1.5676021575927734e-05, 0.00021779537200927734}},
      {49, 1, {1643.0, 137.5, 0.00537109375}},
      {53, 1, {6.37109375, 17488.0, 0.00020897388458251953}}}},
    {"dds-bc7.dds",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {14, 20, 254, 254}},
      {6, 0, {154, 70, 142, 91}},
      {0, 4, {14, 220, 174, 254}},
      {6, 4, {195, 221, 55, 45}},
      {3, 2, {87, 140, 159, 172}}}},
    // Masks that cannot apply to 8 bits: read by the bit count as grey.
    {"dds-luminance8-unusable-mask.dds",
     7,
     5,
     PixelLayout::grey8,
     1e-6,
     {{0, 0, {0}}, {6, 0, {210}}, {0, 4, {40}}, {6, 4, {250}}, {3, 2, {125}}}},
    // Masks that cannot apply to 16 bits: read by the bit count as grey and alpha.
    {"dds-luminance-alpha16-unusable-masks.dds",
     7,
     5,
     PixelLayout::grey_alpha8,
     1e-6,
     {{0, 0, {0, 255}},
      {6, 0, {210, 45}},
      {0, 4, {40, 255}},
      {6, 4, {250, 45}},
      {3, 2, {125, 150}}}},
    {"dds-rgba-dx10.dds",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {15, 20, 255, 255}},
      {6, 0, {195, 20, 135, 45}},
      {0, 4, {15, 220, 175, 255}},
      {6, 4, {195, 220, 55, 45}},
      {3, 2, {105, 120, 155, 150}}}},
    {"farbfeld-rgba16.ff",
     7,
     5,
     PixelLayout::rgba16,
     1e-6,
     {{0, 0, {1234, 567, 65535, 65535}},
      {6, 0, {55234, 567, 41535, 11535}},
      {0, 4, {1234, 48567, 49535, 65535}},
      {6, 4, {55234, 48567, 25535, 11535}},
      {3, 2, {28234, 24567, 45535, 38535}}}},
    {"hdr-bottom-up-right-to-left.hdr",
     7,
     5,
     PixelLayout::rgb_f32,
     1e-6,
     {{0, 0, {0.125, 0.125, 1}},
      {6, 0, {0.875, 0.125, 1}},
      {0, 4, {0.125, 0.625, 1}},
      {6, 4, {0.875, 0.625, 1}},
      {3, 2, {0.875, 0.375, 1}}}},
    {"hdr-columns.hdr",
     7,
     5,
     PixelLayout::rgb_f32,
     1e-6,
     {{0, 0, {0.125, 0.125, 1}},
      {6, 0, {0.875, 0.125, 1}},
      {0, 4, {0.125, 0.625, 1}},
      {6, 4, {0.875, 0.625, 1}},
      {3, 2, {0.5, 0.375, 1}}}},
    {"hdr-flat.hdr",
     7,
     5,
     PixelLayout::rgb_f32,
     1e-6,
     {{0, 0, {0.0546875, 0.078125, 1}},
      {6, 0, {0.76171875, 0.078125, 0.52734375}},
      {0, 4, {0.05859375, 0.859375, 0.68359375}},
      {6, 4, {0.76171875, 0.859375, 0.21484375}},
      {3, 2, {0.41015625, 0.46875, 0.60546875}}}},
    {"hdr-rle-16x5.hdr",
     16,
     5,
     PixelLayout::rgb_f32,
     1e-6,
     {{0, 0, {0.015625, 0.078125, 1}},
      {15, 0, {0.8984375, 0.078125, 0.41015625}},
      {0, 4, {0.01953125, 0.859375, 0.83984375}},
      {15, 4, {0.8984375, 0.859375, 0.25390625}},
      {8, 2, {0.48828125, 0.46875, 0.60546875}}}},
    {"ico-palette-and-mask.ico",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {63, 30, 219, 255}},
      {6, 0, {0, 0, 0, 0}},
      {0, 4, {54, 191, 161, 255}},
      {6, 4, {0, 0, 0, 0}},
      {3, 2, {95, 103, 168, 255}}}},
    {"ico-png.ico",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {15, 20, 255, 255}},
      {6, 0, {195, 20, 135, 45}},
      {0, 4, {15, 220, 175, 255}},
      {6, 4, {195, 220, 55, 45}},
      {3, 2, {105, 120, 155, 150}}}},
    {"ico-two-sizes.ico",
     14,
     10,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {15, 20, 255, 255}},
      {13, 0, {195, 20, 135, 45}},
      {0, 9, {15, 220, 175, 255}},
      {13, 9, {195, 220, 55, 45}},
      {7, 5, {105, 120, 155, 150}}}},
    {"netpbm-grey-alpha.pam",
     7,
     5,
     PixelLayout::grey_alpha8,
     1e-6,
     {{0, 0, {0, 255}},
      {6, 0, {210, 45}},
      {0, 4, {40, 255}},
      {6, 4, {250, 45}},
      {3, 2, {125, 150}}}},
    {"netpbm-maxval-15.pgm",
     7,
     5,
     PixelLayout::grey8,
     1e-6,
     {{0, 0, {0}}, {6, 0, {204}}, {0, 4, {34}}, {6, 4, {255}}, {3, 2, {119}}}},
    // Undetectable loss at the end: white space after the last pixel.
    {"netpbm-plain.pbm",
     7,
     5,
     PixelLayout::grey8,
     1e-6,
     {{0, 0, {0}}, {6, 0, {255}}, {0, 4, {0}}, {6, 4, {255}}, {3, 2, {0}}},
     2},
    // Undetectable loss at the end: a text number may end anywhere.
    {"netpbm-plain.pgm",
     7,
     5,
     PixelLayout::grey8,
     1e-6,
     {{0, 0, {0}}, {6, 0, {210}}, {0, 4, {40}}, {6, 4, {250}}, {3, 2, {125}}},
     4},
    // Undetectable loss at the end: a text number may end anywhere.
    {"netpbm-plain.ppm",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {15, 20, 255}},
      {6, 0, {195, 20, 135}},
      {0, 4, {15, 220, 175}},
      {6, 4, {195, 220, 55}},
      {3, 2, {105, 120, 155}}},
     3},
    {"netpbm-raw-16bit.pgm",
     7,
     5,
     PixelLayout::grey16,
     1e-6,
     {{0, 0, {1234}}, {6, 0, {55234}}, {0, 4, {2434}}, {6, 4, {56434}}, {3, 2, {28834}}}},
    {"netpbm-raw-16bit.ppm",
     7,
     5,
     PixelLayout::rgb16,
     1e-6,
     {{0, 0, {1234, 567, 65535}},
      {6, 0, {55234, 567, 41535}},
      {0, 4, {1234, 48567, 49535}},
      {6, 4, {55234, 48567, 25535}},
      {3, 2, {28234, 24567, 45535}}}},
    {"netpbm-raw.pbm",
     7,
     5,
     PixelLayout::grey8,
     1e-6,
     {{0, 0, {0}}, {6, 0, {255}}, {0, 4, {0}}, {6, 4, {255}}, {3, 2, {0}}}},
    {"netpbm-raw.pgm",
     7,
     5,
     PixelLayout::grey8,
     1e-6,
     {{0, 0, {0}}, {6, 0, {210}}, {0, 4, {40}}, {6, 4, {250}}, {3, 2, {125}}}},
    {"netpbm-raw.ppm",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {15, 20, 255}},
      {6, 0, {195, 20, 135}},
      {0, 4, {15, 220, 175}},
      {6, 4, {195, 220, 55}},
      {3, 2, {105, 120, 155}}}},
    {"netpbm-rgba-16bit.pam",
     7,
     5,
     PixelLayout::rgba16,
     1e-6,
     {{0, 0, {1234, 567, 65535, 65535}},
      {6, 0, {55234, 567, 41535, 11535}},
      {0, 4, {1234, 48567, 49535, 65535}},
      {6, 4, {55234, 48567, 25535, 11535}},
      {3, 2, {28234, 24567, 45535, 38535}}}},
    {"netpbm-rgba.pam",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {15, 20, 255, 255}},
      {6, 0, {195, 20, 135, 45}},
      {0, 4, {15, 220, 175, 255}},
      {6, 4, {195, 220, 55, 45}},
      {3, 2, {105, 120, 155, 150}}}},
    {"tga-colour-mapped-rle.tga",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {15, 20, 255}},
      {6, 0, {195, 20, 135}},
      {0, 4, {15, 220, 175}},
      {6, 4, {195, 220, 55}},
      {3, 2, {105, 120, 155}}}},
    // Undetectable loss at the end: the footer.
    {"tga-grey-alpha-rle.tga",
     7,
     5,
     PixelLayout::grey_alpha8,
     1e-6,
     {{0, 0, {0, 255}},
      {6, 0, {210, 45}},
      {0, 4, {40, 255}},
      {6, 4, {250, 45}},
      {3, 2, {125, 150}}},
     26},
    // Undetectable loss at the end: the footer.
    {"tga-grey.tga",
     7,
     5,
     PixelLayout::grey8,
     1e-6,
     {{0, 0, {0}}, {6, 0, {210}}, {0, 4, {40}}, {6, 4, {250}}, {3, 2, {125}}},
     26},
    // Undetectable loss at the end: the footer.
    {"tga-rgb-top-down.tga",
     7,
     5,
     PixelLayout::rgb8,
     1e-6,
     {{0, 0, {15, 20, 255}},
      {6, 0, {195, 20, 135}},
      {0, 4, {15, 220, 175}},
      {6, 4, {195, 220, 55}},
      {3, 2, {105, 120, 155}}},
     26},
    {"tga-rgb555-right-to-left.tga",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {8, 16, 255, 255}},
      {6, 0, {198, 16, 132, 0}},
      {0, 4, {8, 222, 173, 255}},
      {6, 4, {198, 222, 49, 0}},
      {3, 2, {107, 123, 156, 255}}}},
    // Undetectable loss at the end: the footer.
    {"tga-rgba-rle-bottom-up.tga",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {15, 20, 255, 255}},
      {6, 0, {195, 20, 135, 45}},
      {0, 4, {15, 220, 175, 255}},
      {6, 4, {195, 220, 55, 45}},
      {3, 2, {105, 120, 155, 150}}},
     26},
    {"tga-rgba-undeclared-alpha-rle.tga",
     7,
     5,
     PixelLayout::rgba8,
     1e-6,
     {{0, 0, {15, 20, 255, 255}},
      {6, 0, {195, 20, 135, 45}},
      {0, 4, {15, 220, 175, 255}},
      {6, 4, {195, 220, 55, 45}},
      {3, 2, {105, 120, 155, 150}}}},
};

INSTANTIATE_TEST_SUITE_P(Handwritten, DecoderFixtureTest, ::testing::ValuesIn(handwritten_fixtures),
                         fixture_test_name);

// Small files written here byte by byte: headers that claim too much or make no sense.
class Bytes {
  public:
    Bytes& text(std::string_view text) {
        data_.insert(data_.end(), text.begin(), text.end());
        return *this;
    }
    Bytes& u8(unsigned value) {
        data_.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    Bytes& le16(unsigned value) { return u8(value).u8(value >> 8); }
    Bytes& le32(std::uint32_t value) { return le16(value & 0xFFFF).le16(value >> 16); }
    Bytes& be32(std::uint32_t value) {
        return u8(value >> 24).u8(value >> 16).u8(value >> 8).u8(value);
    }
    Bytes& zeros(std::size_t count) {
        data_.insert(data_.end(), count, 0);
        return *this;
    }
    operator std::vector<std::uint8_t>() const { return data_; }

  private:
    std::vector<std::uint8_t> data_;
};

Bytes tga_header(unsigned image_type, unsigned width, unsigned height, unsigned bits) {
    return Bytes().u8(0).u8(0).u8(image_type).zeros(9).le16(width).le16(height).u8(bits).u8(0);
}

Bytes bitmap_info(std::int32_t width, std::int32_t height, unsigned bits, unsigned compression) {
    return Bytes()
        .le32(40)
        .le32(static_cast<std::uint32_t>(width))
        .le32(static_cast<std::uint32_t>(height))
        .le16(1)
        .le16(bits)
        .le32(compression)
        .zeros(20);
}

std::vector<std::uint8_t> bmp_header(std::int32_t width, std::int32_t height, unsigned bits,
                                     unsigned compression = 0) {
    std::vector<std::uint8_t> file = Bytes().text("BM").le32(54).le32(0).le32(54);
    const std::vector<std::uint8_t> info = bitmap_info(width, height, bits, compression);
    file.insert(file.end(), info.begin(), info.end());
    return file;
}

// A one-pixel 32-bit bitmap with bit masks for red, green and blue.
std::vector<std::uint8_t> bmp_with_masks(std::array<std::uint32_t, 3> masks) {
    std::vector<std::uint8_t> file = bmp_header(1, 1, 32, 3);
    const std::vector<std::uint8_t> rest =
        Bytes().le32(masks[0]).le32(masks[1]).le32(masks[2]).zeros(4);
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

std::vector<std::uint8_t> dds_header(std::uint32_t width, std::uint32_t height,
                                     std::string_view four_cc) {
    return Bytes()
        .text("DDS ")
        .le32(124)
        .le32(0x1007)
        .le32(height)
        .le32(width)
        .zeros(56)
        .le32(32)
        .le32(0x4)
        .text(four_cc)
        .zeros(40);
}

// Uncompressed pixels of the given bits, described by flags and masks (red, green, blue, alpha).
std::vector<std::uint8_t> dds_packed_header(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t flags, std::uint32_t bits,
                                            std::array<std::uint32_t, 4> masks) {
    return Bytes()
        .text("DDS ")
        .le32(124)
        .le32(0x1007)
        .le32(height)
        .le32(width)
        .zeros(56)
        .le32(32)
        .le32(flags)
        .le32(0)
        .le32(bits)
        .le32(masks[0])
        .le32(masks[1])
        .le32(masks[2])
        .le32(masks[3])
        .zeros(20);
}

std::vector<std::uint8_t> with_dx10(std::vector<std::uint8_t> header, std::uint32_t format) {
    const std::vector<std::uint8_t> extension =
        Bytes().le32(format).le32(3).le32(0).le32(1).le32(0);
    header.insert(header.end(), extension.begin(), extension.end());
    return header;
}

// An icon whose one entry is a bitmap of the given size (its height counts the AND mask).
std::vector<std::uint8_t> icon_of(std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> file =
        Bytes().le16(0).le16(1).le16(1).u8(0).u8(0).u8(0).u8(0).le16(1).le16(32).le32(40).le32(22);
    const std::vector<std::uint8_t> info = bitmap_info(width, 2 * height, 32, 0);
    file.insert(file.end(), info.begin(), info.end());
    return file;
}

std::vector<std::uint8_t> samples_of(const Image& image) {
    const auto samples = image.samples<std::uint8_t>();
    return {samples.begin(), samples.end()};
}

// An index chunk may name a slot that no pixel has filled yet: it holds transparent black.
TEST(QoiDecoder, GivesTransparentBlackForASlotNeverWritten) {
    const std::vector<std::uint8_t> file = Bytes()
                                               .text("qoif")
                                               .be32(2)
                                               .be32(1)
                                               .u8(4)
                                               .u8(0)
                                               .u8(0xFF)  // an opaque pixel, kept in slot 9
                                               .u8(10)
                                               .u8(20)
                                               .u8(30)
                                               .u8(255)
                                               .u8(7)  // slot 7, never written
                                               .zeros(7)
                                               .u8(1);
    const Result<Image> image = decode_as("a.qoi", file);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(samples_of(*image), (std::vector<std::uint8_t>{10, 20, 30, 255, 0, 0, 0, 0}));
}

struct BadFile {
    const char* label;
    const char* name;  // its extension picks the decoder
    std::vector<std::uint8_t> contents;
    const char* message;
};

class HandwrittenDecoderRefuses : public testing::TestWithParam<BadFile> {};

TEST_P(HandwrittenDecoderRefuses, WithTheMessage) {
    const BadFile& bad = GetParam();
    const Result<Image> image = decode_as(bad.name, bad.contents);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), bad.message);
}

// Headers of a few dozen bytes that claim several gigabytes are refused before anything is
// allocated (an allocation first would take the gigabytes, or fail with another message).
INSTANTIATE_TEST_SUITE_P(
    HugeClaims, HandwrittenDecoderRefuses,
    testing::Values(
        BadFile{"ppm", "a.ppm", Bytes().text("P6\n100000 100000\n255\n"), "Memory limit exceeded"},
        BadFile{"pam", "a.pam",
                Bytes().text("P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 65535\n"
                             "TUPLTYPE RGB_ALPHA\nENDHDR\n"),
                "Memory limit exceeded"},
        BadFile{"tga", "a.tga", tga_header(2, 65535, 65535, 32), "Memory limit exceeded"},
        BadFile{"bmp", "a.bmp", bmp_header(100000, -100000, 24), "Memory limit exceeded"},
        BadFile{"ico", "a.ico", icon_of(100000, 100000), "Memory limit exceeded"},
        BadFile{"dds", "a.dds", dds_header(100000, 100000, "DXT1"), "Memory limit exceeded"},
        BadFile{"hdr", "a.hdr", Bytes().text("#?RADIANCE\n\n-Y 100000 +X 100000\n"),
                "Memory limit exceeded"},
        BadFile{"farbfeld", "a.ff", Bytes().text("farbfeld").be32(100000).be32(100000),
                "Memory limit exceeded"}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.label); });

// A mask beyond the pixel's bits would read nothing but black.
INSTANTIATE_TEST_SUITE_P(
    Damaged, HandwrittenDecoderRefuses,
    testing::Values(BadFile{"dds_mask_beyond_pixel", "a.dds",
                            dds_packed_header(1, 1, 0x40, 24, {0xFF000000, 0xFF00, 0xFF, 0}),
                            "Invalid DDS image: a colour mask reaches beyond the 24-bit pixel"},
                    BadFile{"dds_luminance16_mask_beyond_pixel", "a.dds",
                            dds_packed_header(1, 1, 0x20000, 16, {0xFF0000, 0, 0, 0}),
                            "Invalid DDS image: a colour mask reaches beyond the 16-bit pixel"}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    ZeroSizes, HandwrittenDecoderRefuses,
    testing::Values(BadFile{"pgm", "a.pgm", Bytes().text("P5\n0 5\n255\n"),
                            "Invalid Netpbm image: width or height is zero"},
                    BadFile{"tga", "a.tga", tga_header(2, 7, 0, 24),
                            "Invalid TGA image: width or height is zero"},
                    BadFile{"bmp", "a.bmp", bmp_header(0, 5, 24),
                            "Invalid BMP image: width or height is zero or negative"},
                    BadFile{"dds", "a.dds", dds_header(0, 5, "DXT1"),
                            "Invalid DDS image: width or height is zero"},
                    BadFile{"hdr", "a.hdr", Bytes().text("#?RADIANCE\n\n-Y 0 +X 7\n"),
                            "Invalid Radiance HDR image: width or height is zero"},
                    BadFile{"farbfeld", "a.ff", Bytes().text("farbfeld").be32(7).be32(0),
                            "Invalid Farbfeld image: width or height is zero"}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.label); });

// What a user gets for variants these decoders do not read.
INSTANTIATE_TEST_SUITE_P(
    Unsupported, HandwrittenDecoderRefuses,
    testing::Values(
        BadFile{"pam_cmyk", "a.pam",
                Bytes().text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n"
                             "\1\2\3\4"),
                "Unsupported Netpbm image: tuple type CMYK"},
        BadFile{"tga_huffman", "a.tga", tga_header(32, 1, 1, 8),
                "Unsupported TGA image: Huffman-compressed images are not supported"},
        BadFile{"bmp_jpeg", "a.bmp", bmp_header(1, 1, 0, 4),
                "Unsupported BMP image: embedded JPEG data is not supported"},
        BadFile{"bmp_split_mask", "a.bmp", bmp_with_masks({0xFF00FF00, 0x00FF0000, 0xFF}),
                "Unsupported BMP image: colour masks must be single runs of bits"},
        BadFile{"dds_shared_exponent", "a.dds", with_dx10(dds_header(4, 4, "DX10"), 67),
                "Unsupported DDS image: DXGI format 67 is not supported"},
        BadFile{"hdr_xyze", "a.hdr",
                Bytes().text("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\1\1\1\1"),
                "Unsupported Radiance HDR image: XYZE colour is not supported"}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace lumiplot
