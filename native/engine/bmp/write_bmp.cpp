/*
 * Writes an image to a file as a header followed by its rows from the bottom one up. Rows are
 * encoded into one buffer that goes out whenever the next row would not fit, so large images need
 * few system calls.
 */
#include "engine/bmp/write_bmp.hpp"

#include <vector>

#include "engine/bmp/bmp_format.hpp"
#include "engine/common/file_io.hpp"

namespace lumiplot {

namespace {

constexpr std::size_t write_buffer_size = std::size_t{1} << 20;

template <class Sample>
Status write_rows(const Image& image, const BmpGeometry& geometry, int fd) {
    std::vector<std::uint8_t> buffer;
    // At least one whole row fits even when a row is longer than 1 MiB, so after a clear, which
    // keeps the capacity, the resize below never reallocates.
    buffer.reserve(std::max<std::size_t>(write_buffer_size, geometry.row_stride));
    for (std::uint32_t y = image.height(); y-- > 0;) {
        if (buffer.size() + geometry.row_stride > buffer.capacity()) {
            LUMIPLOT_CHECK(write_all(fd, buffer));
            buffer.clear();
        }
        const std::size_t start = buffer.size();
        buffer.resize(start + geometry.row_stride);
        encode_bmp_row<Sample>(image.row<Sample>(y), image.layout(), buffer.data() + start,
                               geometry.row_stride);
    }
    return write_all(fd, buffer);
}

}  // namespace

Status write_bmp(const Image& image, const std::string& path) {
    // Worked out before the file is opened, because opening truncates it: an image refused here
    // leaves an existing file untouched.
    const BmpGeometry geometry =
        LUMIPLOT_TRY(bmp_geometry(image.width(), image.height(), image.layout()));
    const UniqueFd file = LUMIPLOT_TRY(create_output_file(path));
    LUMIPLOT_CHECK(write_all(file.get(), bmp_header(geometry)));
    switch (sample_type(image.layout())) {
        case SampleType::u8:
            return write_rows<std::uint8_t>(image, geometry, file.get());
        case SampleType::u16:
            return write_rows<std::uint16_t>(image, geometry, file.get());
        case SampleType::f32:
            return write_rows<float>(image, geometry, file.get());
    }
    return {};
}

}  // namespace lumiplot
