// OpenEXR, first part only. The header is read with the library's C core, which neither throws
// nor allocates for the pixels, so the size is checked first; the pixels are then read with the
// C++ library, which turns every channel type into 32-bit float. Its exceptions end here.
#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <openexr.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

namespace {

// The return type converts into a Status, a Result<HeaderFacts> or a Result<Image>, so each
// function here can return this directly whatever it yields on success.
std::unexpected<std::string> exr_error(const std::string& fault) {
    return failure("Invalid OpenEXR image: " + fault);
}

// What the header says, as far as the decoder cares.
struct HeaderFacts {
    // The size of the data window. read_header fills these two by position in an aggregate
    // initializer, so they must stay the first members, width before height.
    std::uint32_t width = 0, height = 0;
    bool colour = false;     // any of R, G, B
    bool luminance = false;  // Y
    bool chroma = false;     // RY or BY: luminance with subsampled chroma
    bool alpha = false;      // A
};

// What the C core's callbacks share through the user_data pointer: the bytes they serve and the
// message they leave behind. It only views the file and must outlive the context that points at
// it.
struct CoreSource {
    std::span<const std::uint8_t> data;
    // Empty until the core reports a fault; read_header then prefers it to the generic text for
    // the result code.
    std::string error;
};

// Each call names its own offset, so no position is kept between calls. The result is the number
// of bytes copied, which is short at the end of the file: 16 bytes wanted at offset 90 of a
// 100-byte file give 10.
std::int64_t read_at(exr_const_context_t, void* user_data, void* buffer, std::uint64_t size,
                     std::uint64_t offset, exr_stream_error_func_ptr_t) {
    const auto* source = static_cast<const CoreSource*>(user_data);
    // This also keeps the subtraction below from wrapping round, and an empty span's pointer from
    // reaching memcpy.
    if (offset >= source->data.size()) {
        return 0;
    }
    const std::uint64_t count = std::min<std::uint64_t>(size, source->data.size() - offset);
    std::memcpy(buffer, source->data.data() + offset, count);
    return static_cast<std::int64_t>(count);
}

std::int64_t size_of(exr_const_context_t, void* user_data) {
    return static_cast<std::int64_t>(static_cast<const CoreSource*>(user_data)->data.size());
}

// Leaves the message in the CoreSource for read_header's core_error to pick up, as the calls
// themselves return only a code.
void on_core_error(exr_const_context_t context, exr_result_t code, const char* message) {
    void* user_data = nullptr;
    if (exr_get_user_data(context, &user_data) != EXR_ERR_SUCCESS || user_data == nullptr) {
        return;
    }
    std::string& error = static_cast<CoreSource*>(user_data)->error;
    // The first message wins, so a later fault that merely follows from it cannot hide the cause.
    if (error.empty()) {
        error = message != nullptr ? message : exr_get_default_error_message(code);
    }
}

// Finishes the context on every way out of read_header. It must not be copied, since each copy
// would finish the same context.
struct CoreContext {
    exr_context_t context = nullptr;
    ~CoreContext() { exr_finish(&context); }
};

// Compares by subtraction, because the sum of offset and size could overflow. In a 100-byte file a
// chunk at 90 of 20 bytes fails, as 20 is more than the 10 left.
bool chunk_fits(const exr_chunk_info_t& chunk, std::uint64_t file_size) {
    return chunk.data_offset <= file_size && chunk.packed_size <= file_size - chunk.data_offset;
}

// Has two separate outcomes: the returned code tells of a failing library call, while whole turns
// false when a chunk's bytes do not lie in the file. The caller passes whole as true.
exr_result_t check_scanline_chunks(exr_const_context_t context, int part, std::uint64_t file_size,
                                   bool& whole) {
    exr_attr_box2i_t window{};
    std::int32_t lines = 0;
    if (exr_result_t result = exr_get_data_window(context, part, &window)) {
        return result;
    }
    if (exr_result_t result = exr_get_scanlines_per_chunk(context, part, &lines)) {
        return result;
    }
    for (std::int64_t y = window.min.y; whole && y <= window.max.y; y += std::max(lines, 1)) {
        exr_chunk_info_t chunk{};
        if (exr_result_t result =
                exr_read_scanline_chunk_info(context, part, static_cast<int>(y), &chunk)) {
            return result;
        }
        whole = chunk_fits(chunk, file_size);
    }
    return EXR_ERR_SUCCESS;
}

// The same two outcomes as check_scanline_chunks, but over the tiles of every resolution level and
// not just the full-size one that gets decoded.
exr_result_t check_tile_chunks(exr_const_context_t context, int part, std::uint64_t file_size,
                               bool& whole) {
    std::uint32_t tile_width = 0, tile_height = 0;
    exr_tile_level_mode_t level_mode = EXR_TILE_ONE_LEVEL;
    exr_tile_round_mode_t round_mode = EXR_TILE_ROUND_DOWN;
    std::int32_t levels_x = 0, levels_y = 0;
    if (exr_result_t result = exr_get_tile_descriptor(context, part, &tile_width, &tile_height,
                                                      &level_mode, &round_mode)) {
        return result;
    }
    if (exr_result_t result = exr_get_tile_levels(context, part, &levels_x, &levels_y)) {
        return result;
    }
    for (int level_y = 0; level_y < levels_y; ++level_y) {
        for (int level_x = 0; level_x < levels_x; ++level_x) {
            // Mipmap levels shrink both sides together, so only the pairs (0, 0), (1, 1) and so on
            // exist. Ripmaps have every pair, and a one-level image has just (0, 0).
            if (level_mode == EXR_TILE_MIPMAP_LEVELS && level_x != level_y) {
                continue;
            }
            std::int32_t width = 0, height = 0;
            if (exr_result_t result =
                    exr_get_level_sizes(context, part, level_x, level_y, &width, &height)) {
                return result;
            }
            // Rounds up, since a partly filled tile at the edge is a chunk too: a width of 100
            // with tiles of 64 gives (100 + 63) / 64 = 2 columns. The sum is taken in 64 bits, so
            // it cannot wrap.
            const std::int64_t columns = (std::int64_t{width} + tile_width - 1) / tile_width;
            const std::int64_t rows = (std::int64_t{height} + tile_height - 1) / tile_height;
            // Both loops test whole, so no further chunk is looked up once one has failed, in this
            // level or in those after it.
            for (std::int64_t y = 0; whole && y < rows; ++y) {
                for (std::int64_t x = 0; whole && x < columns; ++x) {
                    exr_chunk_info_t chunk{};
                    if (exr_result_t result = exr_read_tile_chunk_info(
                            context, part, static_cast<int>(x), static_cast<int>(y), level_x,
                            level_y, &chunk)) {
                        return result;
                    }
                    whole = chunk_fits(chunk, file_size);
                }
            }
        }
    }
    return EXR_ERR_SUCCESS;
}

// Every chunk of every part must lie in the file, so that a file cut short fails even where the
// cut spares the first part, the one decoded.
exr_result_t check_all_chunks(exr_const_context_t context, std::uint64_t file_size, bool& whole) {
    int parts = 0;
    if (exr_result_t result = exr_get_count(context, &parts)) {
        return result;
    }
    for (int part = 0; whole && part < parts; ++part) {
        std::int32_t chunks = 0;
        exr_storage_t storage = EXR_STORAGE_SCANLINE;
        if (exr_result_t result = exr_get_chunk_count(context, part, &chunks)) {
            return result;
        }
        if (exr_result_t result = exr_get_storage(context, part, &storage)) {
            return result;
        }
        // The table of chunk offsets alone takes 8 bytes a chunk.
        whole = static_cast<std::uint64_t>(chunks) <= file_size / 8;
        // Leaves before the walk below, whose length follows the sizes the header claims and not
        // the bytes present. A file of 800 bytes can pass with at most 100 chunks; a negative
        // count becomes huge in the cast and fails as well.
        if (!whole) {
            break;
        }
        // Deep parts are walked like flat ones here. read_header refuses them only as the first
        // part, so a later part may still be deep.
        const bool tiled = storage == EXR_STORAGE_TILED || storage == EXR_STORAGE_DEEP_TILED;
        if (exr_result_t result = tiled ? check_tile_chunks(context, part, file_size, whole)
                                        : check_scanline_chunks(context, part, file_size, whole)) {
            return result;
        }
    }
    return EXR_ERR_SUCCESS;
}

// Used for both the budget check and the allocation, so that the two agree. Luminance alone also
// gets three colour channels, as it is spread over them.
PixelLayout layout_for(const HeaderFacts& facts) {
    return facts.alpha ? PixelLayout::rgba_f32 : PixelLayout::rgb_f32;
}

// Takes a zero-terminated name; nothing where the file ends first.
std::optional<std::string_view> take_name(std::span<const std::uint8_t> file, std::size_t& at) {
    // On success at ends up just past the terminator: for the bytes "R", 0 at offset 8 the name is
    // "R" and at becomes 10. After a failure at lies beyond the end of the file, so the caller
    // must not go on from it.
    const std::size_t start = at;
    while (at < file.size() && file[at] != 0) {
        ++at;
    }
    if (at++ >= file.size()) {
        return std::nullopt;
    }
    // The view points into the file's own bytes and lives only as long as they do. The 1 taken off
    // is the terminator already stepped over.
    return std::string_view(reinterpret_cast<const char*>(file.data()) + start, at - 1 - start);
}

// Walks every attribute of every header before OpenEXR reads them. Its reader allocates an
// attribute's declared size before reading it, so a few damaged bytes could ask for gigabytes.
// And where a header names an attribute twice, its C core keeps the first and its C++ library
// the last: a data window checked against the limits in one may not be the one that the other
// sizes its buffers from.
Status check_attributes(std::span<const std::uint8_t> file) {
    constexpr std::uint8_t multipart_flag = 0x10;  // bit 12 of the version field
    const auto runs_past_end = [] { return exr_error("the header runs past the end of the file"); };
    // The magic number and the version field take the first 8 bytes; the first header starts right
    // after them.
    if (file.size() < 8) {
        return runs_past_end();
    }
    // The version field is little-endian in bytes 4 to 7, so byte 5 holds its bits 8 to 15, and
    // bit 12 is 0x10 there.
    const bool multipart = (file[5] & multipart_flag) != 0;
    std::size_t at = 8;
    while (true) {
        // Attributes until an empty name ends the header.
        std::vector<std::string_view> names;
        while (at < file.size() && file[at] != 0) {
            const std::optional<std::string_view> name = take_name(file, at);
            // An attribute is a name, a type name, a 4-byte size and then its value. The order of
            // the tests matters: the subtraction is reached only when both names were whole, so at
            // is not past the end and it cannot wrap.
            if (!name || !take_name(file, at) || file.size() - at < 4) {
                return runs_past_end();
            }
            // The list is made anew for each header, so the parts of a multi-part file may share
            // attribute names.
            if (std::find(names.begin(), names.end(), *name) != names.end()) {
                return exr_error("the header holds the attribute \"" + std::string(*name) +
                                 "\" twice");
            }
            names.push_back(*name);
            const std::uint32_t size = std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
                                       std::uint32_t{file[at + 2]} << 16 |
                                       std::uint32_t{file[at + 3]} << 24;
            at += 4;
            // Compared with what is left after at, not added to it, so a size near 4 GiB is
            // refused without overflow.
            if (size > file.size() - at) {
                return runs_past_end();
            }
            at += size;
        }
        // The loop above also stops at the end of the file. This tells that case from a real empty
        // name, and steps over the name's zero byte.
        if (at++ >= file.size()) {
            return runs_past_end();
        }
        // A multi-part file's headers end with one more empty header.
        if (!multipart || (at < file.size() && file[at] == 0)) {
            // A multi-part file that stops right after a header does not return here: it goes
            // round once more and fails the test above.
            return {};
        }
    }
}

// Reads the header of the first part and checks its size against the limits before anything
// else of the file is looked at.
Result<HeaderFacts> read_header(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    LUMIPLOT_CHECK(check_attributes(file));
    CoreSource source{file, {}};
    exr_context_initializer_t initializer = EXR_DEFAULT_CONTEXT_INITIALIZER;
    initializer.user_data = &source;
    initializer.read_fn = read_at;
    initializer.size_fn = size_of;
    initializer.error_handler_fn = on_core_error;
    // Declared after source and so destroyed before it, because the context holds a pointer to
    // source until it is finished.
    CoreContext core;
    const auto core_error = [&](exr_result_t result) {
        return exr_error(source.error.empty() ? exr_get_default_error_message(result)
                                              : source.error);
    };
    if (exr_result_t result = exr_start_read(&core.context, "image", &initializer)) {
        return core_error(result);
    }
    exr_storage_t storage = EXR_STORAGE_SCANLINE;
    if (exr_result_t result = exr_get_storage(core.context, 0, &storage)) {
        return core_error(result);
    }
    if (storage == EXR_STORAGE_DEEP_SCANLINE || storage == EXR_STORAGE_DEEP_TILED) {
        return exr_error("deep images are not supported");
    }
    exr_attr_box2i_t window{};
    const exr_attr_chlist_t* channels = nullptr;
    if (exr_result_t result = exr_get_data_window(core.context, 0, &window)) {
        return core_error(result);
    }
    if (exr_result_t result = exr_get_channels(core.context, 0, &channels)) {
        return core_error(result);
    }
    // Both corners belong to the window, hence the 1: from -5 to 4 is 10 pixels. The corners may
    // be negative and far apart, so the difference is taken in 64 bits.
    const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
    if (width <= 0 || height <= 0) {
        return exr_error("zero width or height");
    }
    HeaderFacts facts{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    for (int i = 0; channels != nullptr && i < channels->num_channels; ++i) {
        const std::string_view name(channels->entries[i].name.str,
                                    static_cast<std::size_t>(channels->entries[i].name.length));
        // Only the bare names count. A layer's channel such as "diffuse.R" sets nothing, and a
        // file holding only such channels is refused below.
        facts.colour |= name == "R" || name == "G" || name == "B";
        facts.luminance |= name == "Y";
        facts.chroma |= name == "RY" || name == "BY";
        facts.alpha |= name == "A";
    }
    // Alpha or chroma alone is not enough. From here on a file without colour is known to have Y,
    // which the choice of reader in decode_exr relies on.
    if (!facts.colour && !facts.luminance) {
        return exr_error("no colour or luminance channel (R, G, B or Y)");
    }
    // Stands before the walk over the chunks, so that an image over the limits is refused without
    // that work.
    LUMIPLOT_CHECK(check_pixel_budget(facts.width, facts.height, layout_for(facts), limits));
    bool whole = true;
    if (exr_result_t result = check_all_chunks(core.context, file.size(), whole)) {
        return core_error(result);
    }
    if (!whole) {
        return exr_error("the file is truncated");
    }
    return facts;
}

// Gives the C++ library the same bytes that read_at gives the C core, but with a position that
// moves on with each read. It does not own them.
class MemoryStream final : public Imf::IStream {
  public:
    explicit MemoryStream(std::span<const std::uint8_t> data)
        : Imf::IStream("image"), data_(data) {}

    // Unlike read_at it throws when too few bytes remain, as the library expects of its streams,
    // and returns false once the last byte has been read. A negative count is ruled out first,
    // since the cast would make it huge, and then a position past the end, so that the subtraction
    // cannot wrap.
    bool read(char out[], int count) override {
        if (count < 0 || position_ > data_.size() ||
            static_cast<std::uint64_t>(count) > data_.size() - position_) {
            throw Iex::InputExc("Unexpected end of file.");
        }
        std::memcpy(out, data_.data() + position_, static_cast<std::size_t>(count));
        position_ += static_cast<std::uint64_t>(count);
        return position_ < data_.size();
    }
    std::uint64_t tellg() override { return position_; }
    // Takes any position; one past the end shows only at the next read, which throws.
    void seekg(std::uint64_t position) override { position_ = position; }

  private:
    std::span<const std::uint8_t> data_;
    std::uint64_t position_ = 0;
};

// Luminance alone is repeated into green and blue.
void spread_luminance(Image& image) {
    const int channels = image.channels();
    const std::span<float> samples = image.samples<float>();
    for (std::size_t pixel = 0; pixel < samples.size(); pixel += channels) {
        samples[pixel + 1] = samples[pixel + 2] = samples[pixel];
    }
}

// Has the library write straight into the image's samples, with no buffer in between. Faults leave
// as exceptions, which decode_exr catches.
void read_channels(std::span<const std::uint8_t> file, const HeaderFacts& facts, Image& image) {
    MemoryStream stream(file);
    // With 0 threads the library reads in the calling thread.
    Imf::InputFile input(stream, 0);
    const Imath::Box2i window = input.header().dataWindow();
    // The image was sized from the C core's window, while the library writes by this one. Were
    // they to differ, it could write outside the image.
    if (static_cast<std::uint32_t>(window.max.x - window.min.x + 1) != image.width() ||
        static_cast<std::uint32_t>(window.max.y - window.min.y + 1) != image.height()) {
        throw Iex::InputExc("the data window differs between readings");
    }
    const std::size_t pixel_stride = image.channels() * sizeof(float);
    const std::size_t row_stride = pixel_stride * image.width();
    float* const samples = image.samples<float>().data();
    Imf::FrameBuffer frame;
    const auto insert = [&](const char* name, int channel) {
        // Make shifts the base pointer by the window's origin, so the pixel at window.min lands on
        // the first sample even when the window does not start at 0, 0. Strides are in bytes: 16 a
        // pixel for RGBA, 12 for RGB.
        frame.insert(name, Imf::Slice::Make(Imf::FLOAT, samples + channel, window, pixel_stride,
                                            row_stride));
    };
    // A channel the file lacks is filled with the slice's default of zero, so a file with only R
    // comes out with green and blue at 0. Where any colour channel exists, Y is ignored.
    if (facts.colour) {
        insert("R", 0);
        insert("G", 1);
        insert("B", 2);
    } else {
        // Y goes into red's place, and spread_luminance copies it on once the pixels are read.
        insert("Y", 0);
    }
    if (facts.alpha) {
        insert("A", 3);
    }
    input.setFrameBuffer(frame);
    input.readPixels(window.min.y, window.max.y);
    if (!facts.colour) {
        spread_luminance(image);
    }
}

// Luminance with subsampled chroma: only the RGBA interface turns it back into colour.
void read_luminance_chroma(std::span<const std::uint8_t> file, Image& image) {
    MemoryStream stream(file);
    Imf::RgbaInputFile input(stream, 0);
    const Imath::Box2i window = input.dataWindow();
    const std::size_t width = image.width();
    if (static_cast<std::uint32_t>(window.max.x - window.min.x + 1) != image.width() ||
        static_cast<std::uint32_t>(window.max.y - window.min.y + 1) != image.height()) {
        throw Iex::InputExc("the data window differs between readings");
    }
    // The RGBA interface delivers half floats, so the pixels are gathered here first and widened
    // into the image below.
    std::vector<Imf::Rgba> rows(width * image.height());
    // The library finds pixel (x, y) at base + x + y * width, so the window's origin is taken off
    // the pointer: for an origin of (10, 20) and a width of 100 that is 10 + 2000 pixels. The
    // strides count pixels here, not bytes as in read_channels.
    input.setFrameBuffer(rows.data() - window.min.x - std::ptrdiff_t{window.min.y} * width, 1,
                         width);
    input.readPixels(window.min.y, window.max.y);
    const int channels = image.channels();
    const std::span<float> samples = image.samples<float>();
    for (std::size_t pixel = 0; pixel < rows.size(); ++pixel) {
        const Imf::Rgba& in = rows[pixel];
        float* out = samples.data() + pixel * channels;
        out[0] = in.r;
        out[1] = in.g;
        out[2] = in.b;
        if (channels == 4) {
            out[3] = in.a;
        }
    }
}

// OpenEXR stores colour multiplied by alpha; the decoded image holds it straight. Where alpha
// is zero there is no colour to recover, and what is stored stays.
void unpremultiply(Image& image) {
    // Steps by four samples, so it may only be called on an RGBA image; decode_exr calls it only
    // when the file has alpha, which is when layout_for chooses that layout.
    const std::span<float> samples = image.samples<float>();
    for (std::size_t pixel = 0; pixel < samples.size(); pixel += 4) {
        const float alpha = samples[pixel + 3];
        // Red 0.25 at alpha 0.5 becomes 0.5. A negative or NaN alpha fails the test too, and its
        // pixel is left as stored.
        if (alpha > 0.0f) {
            for (int channel = 0; channel < 3; ++channel) {
                samples[pixel + channel] /= alpha;
            }
        }
    }
}

}  // namespace

// Nothing is allocated for pixels until read_header has passed the attributes, the size and the
// chunks. The C++ library then opens the file afresh from its first byte.
Result<Image> decode_exr(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    const HeaderFacts facts = LUMIPLOT_TRY(read_header(file, limits));
    Image image =
        LUMIPLOT_TRY(allocate_decoded(facts.width, facts.height, layout_for(facts), limits));
    try {
        // Where a file has both RGB and chroma channels, RGB is read and the chroma left alone.
        if (facts.chroma && !facts.colour) {
            read_luminance_chroma(file, image);
        } else {
            read_channels(file, facts, image);
        }
    } catch (const std::exception& error) {
        // This also catches a failed allocation of the buffer in read_luminance_chroma. The partly
        // filled image is dropped with the return.
        return exr_error(error.what());
    }
    // Comes after either reader, so luminance has already been spread and all three channels are
    // divided alike.
    if (facts.alpha) {
        unpremultiply(image);
    }
    return image;
}

}  // namespace lumiplot
