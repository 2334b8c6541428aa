/*
 * Chooses the directory for temporary files afresh on each call, so a changed TMPDIR counts from
 * the next call on, and joins names to it as plain text without touching the file system.
 */
#include "engine/conversion/temporary_directory.hpp"

#include <unistd.h>

#include <cstdlib>

namespace lumiplot {

namespace {

std::string per_user_temporary_directory() {
#if defined(_CS_DARWIN_USER_TEMP_DIR)
    const std::size_t size = ::confstr(_CS_DARWIN_USER_TEMP_DIR, nullptr, 0);
    if (size > 0) {
        std::string directory(size, '\0');
        ::confstr(_CS_DARWIN_USER_TEMP_DIR, directory.data(), size);
        // confstr's size includes the terminating null, which the string must not keep.
        directory.resize(size - 1);
        return directory;
    }
#endif
    return {};
}

}  // namespace

std::string temporary_directory() {
    if (const char* configured = std::getenv("TMPDIR"); configured && *configured != '\0') {
        return configured;
    }
    std::string directory = per_user_temporary_directory();
    return directory.empty() ? "/tmp" : directory;
}

std::string join_path(const std::string& directory, std::string_view name) {
    // Adding a "/" here would turn a relative name into one at the root.
    if (directory.empty()) {
        return std::string(name);
    }
    if (directory.ends_with('/')) {
        return directory + std::string(name);
    }
    return directory + "/" + std::string(name);
}

}  // namespace lumiplot
