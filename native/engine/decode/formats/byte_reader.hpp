#pragma once

// Reading a file held in memory without ever stepping past its end. The hand-written decoders
// check a fixed header's size once and then load its fields; streams of variable length go
// through ByteReader, whose every read says whether the bytes were there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lumiplot {

// Loads from bytes the caller has already checked to be there.
inline std::uint16_t load_le16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
inline std::uint32_t load_le32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t{load_le16(bytes, offset)} | std::uint32_t{load_le16(bytes, offset + 2)}
                                                         << 16;
}
inline std::uint16_t load_be16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}
inline std::uint32_t load_be32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t{load_be16(bytes, offset)} << 16 | load_be16(bytes, offset + 2);
}

// True when [offset, offset + length) lies inside a file of file_size bytes, without overflow.
constexpr bool range_inside(std::uint64_t offset, std::uint64_t length, std::uint64_t file_size) {
    return offset <= file_size && length <= file_size - offset;
}

class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t position = 0)
        : bytes_(bytes), position_(position <= bytes.size() ? position : bytes.size()) {}

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    bool at_end() const { return position_ == bytes_.size(); }

    std::optional<std::uint8_t> peek() const {
        if (at_end()) {
            return std::nullopt;
        }
        return bytes_[position_];
    }
    std::optional<std::uint8_t> u8() {
        if (at_end()) {
            return std::nullopt;
        }
        return bytes_[position_++];
    }
    // The next count bytes, or nothing (and no move) when fewer remain.
    std::optional<std::span<const std::uint8_t>> take(std::size_t count) {
        if (count > remaining()) {
            return std::nullopt;
        }
        const auto taken = bytes_.subspan(position_, count);
        position_ += count;
        return taken;
    }
    bool skip(std::size_t count) { return take(count).has_value(); }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace lumiplot
