// Written by hand: three numbers and two optional dotted tails are all there is to parse.
#include "shell/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace lumiplot::shell {

namespace {

bool is_identifier_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well, so callers test for emptiness themselves.
bool is_numeric(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::uint64_t> parse_number(std::string_view text, std::string_view version) {
    const bool leading_zero = text.size() > 1 && text.front() == '0';
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit, so the end test rejects "1a",
    // while the error covers values too large for 64 bits. A lone "0" passes, "01" does not.
    if (text.empty() || leading_zero || error != std::errc{} || end != text.data() + text.size()) {
        return failure("invalid version number `" + std::string(text) + "` in `" +
                       std::string(version) + "`");
    }
    return value;
}

// Dot-separated identifiers; numeric ones of the pre-release part may not have leading zeros.
Status check_identifiers(std::string_view tail, bool numbers_strict, std::string_view version) {
    while (true) {
        const auto dot = tail.find('.');
        const std::string_view identifier = tail.substr(0, dot);
        // With numbers_strict, "01" is refused but "0" and "01a" pass; without it, "01" passes
        // too.
        const bool bad_number = numbers_strict && is_numeric(identifier) && identifier.size() > 1 &&
                                identifier.front() == '0';
        if (identifier.empty() || bad_number ||
            !std::all_of(identifier.begin(), identifier.end(), is_identifier_character)) {
            return failure("invalid identifier `" + std::string(identifier) + "` in `" +
                           std::string(version) + "`");
        }
        if (dot == std::string_view::npos) {
            return {};
        }
        // A trailing dot leaves an empty tail, which the next round rejects as an empty
        // identifier.
        tail.remove_prefix(dot + 1);
    }
}

}  // namespace

// An empty part counts as absent and gets no separator. Parsing never yields a present but empty
// part, since "1.0.0-" and "1.0.0+" are refused.
std::string SemanticVersion::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) {
        text += "-" + pre_release;
    }
    if (!build.empty()) {
        text += "+" + build;
    }
    return text;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view core = text;
    // The build part is cut off first because it may contain hyphens: "1.0.0+a-b" has the build
    // "a-b" and no pre-release.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        LUMIPLOT_CHECK(check_identifiers(version.build, false, text));
        core = core.substr(0, plus);
    }
    // The first hyphen splits, so "1.0.0-x-y" has the pre-release "x-y".
    if (const auto hyphen = core.find('-'); hyphen != std::string_view::npos) {
        version.pre_release = std::string(core.substr(hyphen + 1));
        LUMIPLOT_CHECK(check_identifiers(version.pre_release, true, text));
        core = core.substr(0, hyphen);
    }
    const auto first = core.find('.');
    // Without a first dot the second search is skipped, as npos + 1 would wrap to 0 and search
    // from the start.
    const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (second == std::string_view::npos) {
        std::string message = "`";
        message += text;
        message += "` is not a MAJOR.MINOR.PATCH version";
        return failure(std::move(message));
    }
    version.major = LUMIPLOT_TRY(parse_number(core.substr(0, first), text));
    // In "1.22.3" the dots are at 1 and 4, so the length is 4 - 1 - 1 = 2, giving "22".
    version.minor = LUMIPLOT_TRY(parse_number(core.substr(first + 1, second - first - 1), text));
    version.patch = LUMIPLOT_TRY(parse_number(core.substr(second + 1), text));
    return version;
}

}  // namespace lumiplot::shell
