#include "engine/colour/palette.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "engine/colour/rgba_rows.hpp"

namespace lumiplot {

namespace {

// The image's opaque pixels gathered by colour, 5 bits a channel: the mean colour of each bin
// and its pixels.
struct ColourBin {
    Oklab lab;
    double red = 0, green = 0, blue = 0;  // sums
    std::uint64_t pixels = 0;
};

constexpr unsigned bin_bits = 5;

std::vector<ColourBin> gather_colours(const Image& image) {
    std::vector<ColourBin> bins(std::size_t{1} << (3 * bin_bits));
    std::vector<std::uint8_t> row(std::size_t{image.width()} * 4);
    constexpr unsigned drop = 8 - bin_bits;
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        rgba8_row(image, y, row.data());
        for (std::uint32_t x = 0; x < image.width(); ++x) {
            const std::uint8_t* pixel = row.data() + std::size_t{x} * 4;
            if (pixel[3] < 128) {
                continue;
            }
            ColourBin& bin =
                bins[(std::size_t{pixel[0]} >> drop << (2 * bin_bits)) |
                     (std::size_t{pixel[1]} >> drop << bin_bits) | (std::size_t{pixel[2]} >> drop)];
            bin.red += pixel[0];
            bin.green += pixel[1];
            bin.blue += pixel[2];
            ++bin.pixels;
        }
    }
    std::erase_if(bins, [](const ColourBin& bin) { return bin.pixels == 0; });
    for (ColourBin& bin : bins) {
        const double count = static_cast<double>(bin.pixels);
        bin.lab = oklab_of({static_cast<std::uint8_t>(std::lround(bin.red / count)),
                            static_cast<std::uint8_t>(std::lround(bin.green / count)),
                            static_cast<std::uint8_t>(std::lround(bin.blue / count))});
    }
    return bins;
}

struct Clustering {
    std::vector<Oklab> centres;
    std::vector<std::uint8_t> nearest;  // of each bin
    double error = 0;                   // mean distance of a pixel to its centre
};

std::uint8_t nearest_centre(const std::vector<Oklab>& centres, const Oklab& lab) {
    std::uint8_t best = 0;
    float best_distance = std::numeric_limits<float>::max();
    for (std::size_t index = 0; index < centres.size(); ++index) {
        const float distance = squared_distance(centres[index], lab);
        if (distance < best_distance) {
            best_distance = distance;
            best = static_cast<std::uint8_t>(index);
        }
    }
    return best;
}

// Adds the next seed to the centres: the bin farthest from them, weighed by its pixels to the
// power 1.5 (a photo's palette then spends its colours on its areas, while a distinct dot of tens
// of pixels still outweighs the few pixels of each anti-aliased shade). False when every bin is a
// centre already.
bool add_seed(const std::vector<ColourBin>& bins, std::vector<float>& distances,
              std::vector<Oklab>& centres) {
    std::size_t chosen = 0;
    double best = 0;
    for (std::size_t index = 0; index < bins.size(); ++index) {
        const double pixels = static_cast<double>(bins[index].pixels);
        const double score = distances[index] * pixels * std::sqrt(pixels);
        if (score > best) {
            best = score;
            chosen = index;
        }
    }
    if (best <= 0) {
        return false;
    }
    centres.push_back(bins[chosen].lab);
    for (std::size_t index = 0; index < bins.size(); ++index) {
        distances[index] =
            std::min(distances[index], squared_distance(bins[index].lab, centres.back()));
    }
    return true;
}

// Each channel's median over a cluster's pixels: the level nearest to them all on average, as
// the drawing is judged, and a flat colour's own level however many anti-aliased shades join it.
PaletteColour median_colour(const std::vector<ColourBin>& bins,
                            const std::vector<std::size_t>& member) {
    PaletteColour result;
    for (const std::size_t index : member) {
        result.pixels += bins[index].pixels;
    }
    std::uint8_t levels[3];
    std::vector<std::pair<double, std::uint64_t>> values(member.size());
    for (int channel = 0; channel < 3; ++channel) {
        for (std::size_t at = 0; at < member.size(); ++at) {
            const ColourBin& bin = bins[member[at]];
            const double sum = channel == 0 ? bin.red : channel == 1 ? bin.green : bin.blue;
            values[at] = {sum / static_cast<double>(bin.pixels), bin.pixels};
        }
        std::sort(values.begin(), values.end());
        std::uint64_t passed = 0;
        double median = values.back().first;
        for (const auto& [value, pixels] : values) {
            passed += pixels;
            if (2 * passed >= result.pixels) {
                median = value;
                break;
            }
        }
        levels[channel] = static_cast<std::uint8_t>(std::lround(median));
    }
    result.colour = {levels[0], levels[1], levels[2]};
    return result;
}

constexpr int refinements = 40;

Clustering refine(const std::vector<ColourBin>& bins, std::vector<Oklab> centres) {
    Clustering result;
    result.nearest.assign(bins.size(), 0);
    for (int round = 0; round <= refinements; ++round) {
        bool moved = false;
        for (std::size_t index = 0; index < bins.size(); ++index) {
            const std::uint8_t nearest = nearest_centre(centres, bins[index].lab);
            moved = moved || nearest != result.nearest[index];
            result.nearest[index] = nearest;
        }
        if (round == refinements || (round > 0 && !moved)) {
            break;
        }
        std::vector<std::vector<std::size_t>> members(centres.size());
        for (std::size_t index = 0; index < bins.size(); ++index) {
            members[result.nearest[index]].push_back(index);
        }
        for (std::size_t centre = 0; centre < centres.size(); ++centre) {
            if (!members[centre].empty()) {
                centres[centre] = oklab_of(median_colour(bins, members[centre]).colour);
            }
        }
    }
    double total = 0, pixels = 0;
    for (std::size_t index = 0; index < bins.size(); ++index) {
        const double weight = static_cast<double>(bins[index].pixels);
        total +=
            std::sqrt(squared_distance(bins[index].lab, centres[result.nearest[index]])) * weight;
        pixels += weight;
    }
    result.error = pixels > 0 ? total / pixels : 0;
    result.centres = std::move(centres);
    return result;
}

// Another colour is worth it while it takes at least this much off the mean OKLab distance
// (a just noticeable difference is about 0.02): anti-aliased edges alone lower it by less.
constexpr double noticeable_gain = 0.002;

Clustering cluster(const std::vector<ColourBin>& bins, std::optional<unsigned> colours) {
    std::vector<float> distances(bins.size(), std::numeric_limits<float>::max());
    std::vector<Oklab> centres;
    const auto largest = std::max_element(
        bins.begin(), bins.end(), [](const auto& x, const auto& y) { return x.pixels < y.pixels; });
    centres.push_back(largest->lab);
    for (std::size_t index = 0; index < bins.size(); ++index) {
        distances[index] = squared_distance(bins[index].lab, centres.back());
    }
    if (colours) {
        while (centres.size() < *colours && add_seed(bins, distances, centres)) {
        }
        return refine(bins, centres);
    }
    if (!add_seed(bins, distances, centres)) {
        return refine(bins, centres);
    }
    Clustering best = refine(bins, centres);
    while (centres.size() < most_chosen_colours && add_seed(bins, distances, centres)) {
        Clustering more = refine(bins, centres);
        if (best.error - more.error < noticeable_gain) {
            break;
        }
        best = std::move(more);
    }
    return best;
}

// Stacked colours show the one below wherever a layer's outline, smoothed or rid of a speck,
// falls short of its pixels: in order of lightness that is the nearest shade, and each layer
// outlines a lightness contour, nested in the next. On the 8 MP landscape photo in 8 colours,
// against the largest area at the bottom: a mean error of 11.3 instead of 11.8 and 11.7 MB
// instead of 14.5. The lightest at the bottom, as ink lies on paper (a little closer than the
// other way up on both photographs).
void stack_by_lightness(Palette& palette) {
    std::stable_sort(palette.colours.begin(), palette.colours.end(),
                     [](const PaletteColour& x, const PaletteColour& y) {
                         return oklab_of(x.colour).l > oklab_of(y.colour).l;
                     });
}

}  // namespace

Palette choose_palette(const Image& image, std::optional<unsigned> colours) {
    const std::vector<ColourBin> bins = gather_colours(image);
    Palette palette;
    if (bins.empty()) {
        return palette;
    }
    const Clustering clustering = cluster(bins, colours);
    std::vector<std::vector<std::size_t>> members(clustering.centres.size());
    for (std::size_t index = 0; index < bins.size(); ++index) {
        members[clustering.nearest[index]].push_back(index);
    }
    for (const std::vector<std::size_t>& member : members) {
        if (!member.empty()) {
            palette.colours.push_back(median_colour(bins, member));
        }
    }
    stack_by_lightness(palette);
    return palette;
}

NearestColour::NearestColour(const Palette& palette) : table_(std::size_t{1} << 18, 0) {
    std::vector<Oklab> centres;
    for (const PaletteColour& colour : palette.colours) {
        centres.push_back(oklab_of(colour.colour));
    }
    if (centres.size() < 2) {
        return;
    }
    for (std::size_t index = 0; index < table_.size(); ++index) {
        const auto level = [&](unsigned shift) {
            return static_cast<std::uint8_t>(((index >> shift) & 63) << 2 | 2);
        };
        table_[index] = nearest_centre(centres, oklab_of({level(12), level(6), level(0)}));
    }
}

}  // namespace lumiplot
