// GIF through giflib, read record by record: only the first frame is decoded, into our own
// buffer once its size has passed the limit. Reading stops there, as viewers stop for a still
// picture: what follows the first frame (more frames, a damaged record, a missing trailer) is
// never looked at. Where the frame's data ends early (the file cut short, the data's end code
// or last block too soon, a code that cannot be), what was read is shown, as browsers show it.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

namespace {

struct MemorySource {
    std::span<const std::uint8_t> data;
    std::size_t position = 0;
};

int read_from_memory(GifFileType* gif, GifByteType* out, int wanted) {
    auto* source = static_cast<MemorySource*>(gif->UserData);
    const std::size_t count = std::min(static_cast<std::size_t>(std::max(wanted, 0)),
                                       source->data.size() - source->position);
    if (count > 0) {  // an empty file's span may hold no pointer at all
        std::memcpy(out, source->data.data() + source->position, count);
    }
    source->position += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

std::unexpected<std::string> gif_error(int code) {
    const char* text = GifErrorString(code);
    return failure(std::string("Invalid GIF image: ") + (text ? text : "unknown error"));
}

std::unexpected<std::string> gif_error(const GifFile& gif) {
    return gif_error(gif->Error);
}

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};
using Palette = std::array<Colour, 256>;

// Indices past the end of the colour table show as opaque black. Without any colour table
// each index is the grey of that level, as Pillow shows such a file.
Palette palette_for(const ColorMapObject* map, int transparent_index) {
    Palette palette{};
    if (map == nullptr) {
        for (int i = 0; i < 256; ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            palette[i] = {level, level, level, 255};
        }
    } else {
        const int count = std::clamp(map->ColorCount, 0, 256);
        for (int i = 0; i < count; ++i) {
            palette[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255};
        }
    }
    if (transparent_index >= 0 && transparent_index < 256) {
        palette[transparent_index].a = 0;
    }
    return palette;
}

// Rows of an interlaced frame arrive in four passes.
std::vector<std::uint32_t> row_order(std::uint32_t height, bool interlaced) {
    std::vector<std::uint32_t> order;
    order.reserve(height);
    if (!interlaced) {
        for (std::uint32_t y = 0; y < height; ++y) {
            order.push_back(y);
        }
        return order;
    }
    constexpr std::array<std::uint32_t, 4> starts{0, 4, 2, 1};
    constexpr std::array<std::uint32_t, 4> steps{8, 8, 4, 2};
    for (std::size_t pass = 0; pass < starts.size(); ++pass) {
        for (std::uint32_t y = starts[pass]; y < height; y += steps[pass]) {
            order.push_back(y);
        }
    }
    return order;
}

// Where the frame's data blocks stop being whole, and whether the empty block that ends them
// is there. at is the first block's size byte.
struct DataBlocks {
    std::size_t whole_end = 0;
    bool closed = false;
};

DataBlocks walk_data_blocks(std::span<const std::uint8_t> file, std::size_t at) {
    while (at < file.size() && file[at] != 0) {
        if (file[at] > file.size() - at - 1) {
            break;
        }
        at += 1 + file[at];
    }
    return {at, at < file.size()};
}

// The frame's palette indices in stored row order, as far as its data goes.
struct FrameIndices {
    std::vector<GifPixelType> indices;
    std::size_t read = 0;  // pixels, in stored order
    int error = 0;         // what ended the data early
};

// Whole rows first; where one fails, giflib cannot say how much of it it wrote, so the frame is
// opened again and that row read one pixel at a time.
template <class Reopen>
Status read_indices(GifFileType* gif, Reopen reopen, FrameIndices& frame) {
    const auto width = static_cast<std::size_t>(gif->Image.Width);
    const std::size_t rows = frame.indices.size() / width;
    std::size_t row = 0;
    while (row < rows &&
           DGifGetLine(gif, &frame.indices[row * width], gif->Image.Width) != GIF_ERROR) {
        ++row;
    }
    frame.read = row * width;
    if (row == rows) {
        return {};
    }
    frame.error = gif->Error;
    const GifFile again = LUMIPLOT_TRY(reopen());
    std::vector<GifPixelType> skipped(width);
    for (std::size_t whole = 0; whole < row; ++whole) {
        if (DGifGetLine(again.get(), skipped.data(), gif->Image.Width) == GIF_ERROR) {
            return gif_error(again->Error);
        }
    }
    while (frame.read < (row + 1) * width &&
           DGifGetLine(again.get(), &frame.indices[frame.read], 1) != GIF_ERROR) {
        ++frame.read;
    }
    return {};
}

// The first frame on the logical screen, grown to hold the frame if the screen is too small.
// Outside the frame the screen is transparent, and so is what the frame's data, ending early,
// does not reach: viewers show what was read.
// file_cut_short: the file ends in the frame's data, whose blocks were closed after it.
template <class Reopen>
Result<Image> decode_first_frame(GifFileType* gif, Reopen reopen, int transparent_index,
                                 bool file_cut_short, const DecodeLimits& limits) {
    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
        return failure("Invalid GIF image: zero width or height");
    }
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    const auto left = static_cast<std::uint32_t>(frame.Left);
    const auto top = static_cast<std::uint32_t>(frame.Top);
    const auto frame_width = static_cast<std::uint32_t>(frame.Width);
    const auto frame_height = static_cast<std::uint32_t>(frame.Height);
    const std::uint32_t width =
        std::max(static_cast<std::uint32_t>(std::max(gif->SWidth, 0)), left + frame_width);
    const std::uint32_t height =
        std::max(static_cast<std::uint32_t>(std::max(gif->SHeight, 0)), top + frame_height);
    const bool covers_screen =
        left == 0 && top == 0 && frame_width == width && frame_height == height;
    const bool see_through = transparent_index != NO_TRANSPARENT_COLOR || !covers_screen;
    LUMIPLOT_CHECK(check_pixel_budget(
        width, height, see_through ? PixelLayout::rgba8 : PixelLayout::rgb8, limits));

    FrameIndices indices{std::vector<GifPixelType>(std::size_t{frame_width} * frame_height)};
    LUMIPLOT_CHECK(read_indices(gif, reopen, indices));
    if (indices.read == 0) {
        return gif_error(file_cut_short ? D_GIF_ERR_READ_FAILED : indices.error);
    }
    const bool whole = indices.read == indices.indices.size();
    Image image = LUMIPLOT_TRY(allocate_decoded(
        width, height, see_through || !whole ? PixelLayout::rgba8 : PixelLayout::rgb8, limits));

    const Palette palette = palette_for(map, transparent_index);
    const int channels = image.channels();
    const std::vector<std::uint32_t> order = row_order(frame_height, frame.Interlace);
    for (std::size_t stored = 0; stored * frame_width < indices.read; ++stored) {
        const GifPixelType* line = &indices.indices[stored * frame_width];
        const std::size_t count =
            std::min<std::size_t>(frame_width, indices.read - stored * frame_width);
        const std::span<std::uint8_t> row = image.row<std::uint8_t>(top + order[stored]);
        for (std::size_t x = 0; x < count; ++x) {
            const Colour& colour = palette[line[x]];
            const std::array<std::uint8_t, 4> samples{colour.r, colour.g, colour.b, colour.a};
            std::copy_n(samples.begin(), channels, row.begin() + (left + x) * channels);
        }
    }
    return image;
}

// Reads an extension; a graphic control block may name the next frame's transparent colour.
Status read_extension(GifFileType* gif, int& transparent_index) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
        return gif_error(gif->Error);
    }
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR) {
            return gif_error(D_GIF_ERR_WRONG_RECORD);
        }
        transparent_index = control.TransparentColor;
    }
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
            return gif_error(gif->Error);
        }
    }
    return {};
}

// Opens the file and reads records up to the first frame, to the start of its pixel data.
Result<GifFile> open_at_first_frame(MemorySource& source, int& transparent_index) {
    source.position = 0;
    int open_error = 0;
    GifFile gif(DGifOpen(&source, read_from_memory, &open_error));
    if (!gif) {
        return gif_error(open_error);
    }
    transparent_index = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            return gif_error(gif);
        }
        switch (record) {
            case EXTENSION_RECORD_TYPE:
                LUMIPLOT_CHECK(read_extension(gif.get(), transparent_index));
                break;
            case IMAGE_DESC_RECORD_TYPE:
                if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
                    return gif_error(gif);
                }
                return gif;
            case TERMINATE_RECORD_TYPE:
                return failure("Invalid GIF image: the file holds no image");
            default:
                return gif_error(D_GIF_ERR_WRONG_RECORD);
        }
    }
}

}  // namespace

Result<Image> decode_gif(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    MemorySource source{file};
    int transparent_index = NO_TRANSPARENT_COLOR;
    GifFile gif = LUMIPLOT_TRY(open_at_first_frame(source, transparent_index));
    // A file that ends in the frame's data is read as far as its blocks are whole, closed as
    // the format closes them: giflib, run out of bytes, fails even after the last pixel, as it
    // looks for the empty block that closes them.
    std::vector<std::uint8_t> closed;
    const DataBlocks blocks = walk_data_blocks(file, source.position);
    if (!blocks.closed) {
        closed.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(blocks.whole_end));
        closed.insert(closed.end(), {0, ';'});
        gif.reset();
        source = MemorySource{closed};
        gif = LUMIPLOT_TRY(open_at_first_frame(source, transparent_index));
    }
    MemorySource again{source.data};
    const auto reopen = [&again] {
        int ignored = 0;
        return open_at_first_frame(again, ignored);
    };
    return decode_first_frame(gif.get(), reopen, transparent_index, !blocks.closed, limits);
}

}  // namespace lumiplot
