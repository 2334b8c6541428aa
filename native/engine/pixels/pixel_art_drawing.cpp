/*
 * Turns an image into SVG text made of rectangles, one per horizontal run of equally coloured
 * pixels, gathered into one path element per colour. pixel_art_drawing walks the rows from the top
 * and has add_run append each drawn run to its colour's path data. After the last row the colours
 * are sorted by pixel count and written behind the opening that root makes. That opening leaves an
 * svg and a g element open, and the end of pixel_art_drawing closes them.
 */
#include "engine/pixels/pixel_art_drawing.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "engine/colour/rgba_rows.hpp"

namespace lumiplot {

namespace {

struct ColourPaths {
    std::uint32_t colour = 0;  // 0xRRGGBB
    std::uint64_t pixels = 0;
    std::string data;
};

// Appends "Mx yhNv1h-Nz": one run as a closed rectangle, in whole units.
void add_run(std::string& data, std::uint32_t x, std::uint32_t y, std::uint32_t length) {
    // Four numbers of at most ten digits and eight other characters make 48, so the buffer holds
    // the longest run. Four pixels from x 3 in row 2 give "M3 2h4v1h-4z".
    char text[64];
    const int size = std::snprintf(text, sizeof text, "M%u %uh%uv1h-%uz", x, y, length, length);
    data.append(text, static_cast<std::size_t>(size));
}

std::string root(const Image& image, bool in_pixels) {
    const char* unit = in_pixels ? "px" : "pt";
    char text[512];
    std::snprintf(text, sizeof text,
                  "<svg version=\"1.0\" xmlns=\"http://www.w3.org/2000/svg\"\n"
                  " width=\"%u%s\" height=\"%u%s\" viewBox=\"0 0 %u %u\"\n"
                  " preserveAspectRatio=\"xMidYMid meet\">\n"
                  "<g stroke=\"none\">\n",
                  image.width(), unit, image.height(), unit, image.width(), image.height());
    return text;
}

}  // namespace

Result<std::string> pixel_art_drawing(const Image& image, bool in_pixels) {
    // Multiplied in 64 bits, so that the product of two large sides cannot wrap and slip under the
    // limit.
    const std::uint64_t pixels = std::uint64_t{image.width()} * image.height();
    if (pixels > most_pixel_art_pixels) {
        return failure("The image is too large to draw pixel by pixel (" +
                       std::to_string(image.width()) + "x" + std::to_string(image.height()) +
                       " pixels; at most " + std::to_string(most_pixel_art_pixels >> 20) +
                       " megapixels, such as 2048x2048)");
    }
    // Maps a colour to its position in colours, not to a pointer, because the vector moves its
    // elements as it grows.
    std::unordered_map<std::uint32_t, std::size_t> index_of;
    std::vector<ColourPaths> colours;
    std::vector<std::uint8_t> row(std::size_t{image.width()} * 4);
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        rgba8_row(image, y, row.data());
        for (std::uint32_t x = 0; x < image.width();) {
            const std::uint8_t* pixel = row.data() + std::size_t{x} * 4;
            const std::uint32_t colour = std::uint32_t{pixel[0]} << 16 | pixel[1] << 8 | pixel[2];
            const bool drawn = pixel[3] >= 128;
            std::uint32_t end = x + 1;
            while (end < image.width()) {
                const std::uint8_t* next = row.data() + std::size_t{end} * 4;
                const bool next_drawn = next[3] >= 128;
                const std::uint32_t next_colour =
                    std::uint32_t{next[0]} << 16 | next[1] << 8 | next[2];
                // Undrawn neighbours form one run whatever their colours, since nothing is written
                // for them. In a row of red, red, blue the first run ends at 2 and the next starts
                // there.
                if (next_drawn != drawn || (drawn && next_colour != colour)) {
                    break;
                }
                ++end;
            }
            if (drawn) {
                const auto [found, added] = index_of.try_emplace(colour, colours.size());
                if (added) {
                    colours.push_back({colour, 0, {}});
                }
                // Bound only after push_back, which may move the elements and leave an earlier
                // reference dangling.
                ColourPaths& paths = colours[found->second];
                paths.pixels += end - x;
                add_run(paths.data, x, y, end - x);
            }
            x = end;
        }
    }
    // Stable, so colours with equal counts keep the order in which the rows first showed them.
    std::stable_sort(
        colours.begin(), colours.end(),
        [](const ColourPaths& a, const ColourPaths& b) { return a.pixels > b.pixels; });
    std::string svg = root(image, in_pixels);
    for (const ColourPaths& paths : colours) {
        char fill[32];
        std::snprintf(fill, sizeof fill, "<path fill=\"#%06x\" d=\"", paths.colour);
        svg += fill;
        svg += paths.data;
        svg += "\"/>\n";
    }
    svg += "</g>\n</svg>";
    return svg;
}

}  // namespace lumiplot
