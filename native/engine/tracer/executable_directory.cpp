/*
 * Finds the directory that holds the running program by asking the platform for the executable's
 * path and taking its parent. The outcome is worked out on the first call and kept for the
 * process.
 */
#include "engine/tracer/executable_directory.hpp"

#include <filesystem>
#include <system_error>

#include "engine/common/system_error.hpp"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace lumiplot {

namespace {

Result<std::filesystem::path> running_executable() {
    std::error_code error;
#if defined(__APPLE__)
    std::uint32_t size = 0;
    // With no room given, this call only stores the needed size, terminator included.
    _NSGetExecutablePath(nullptr, &size);
    std::string reported(size, '\0');
    if (_NSGetExecutablePath(reported.data(), &size) != 0) {
        return failure("the executable's path is not available");
    }
    // Drops the terminator and any padding, which would otherwise become part of the path.
    reported.resize(reported.find('\0'));
    std::filesystem::path path = std::filesystem::canonical(reported, error);
#else
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
#endif
    if (error) {
        return failure(system_error_text(error.value()));
    }
    return path;
}

Result<std::string> find_executable_directory() {
    const std::filesystem::path executable = LUMIPLOT_TRY(running_executable());
    // A root path is its own parent, so it names no file in a directory.
    if (!executable.has_parent_path() || executable.parent_path() == executable) {
        return failure("Could not evaluate executable dir");
    }
    return executable.parent_path().string();
}

}  // namespace

Result<std::string> executable_directory() {
    // Initialised once even when threads race; a failure is kept too and not retried.
    static const Result<std::string> directory = find_executable_directory();
    return directory;
}

}  // namespace lumiplot
