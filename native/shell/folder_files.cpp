/*
 * Replaces each folder in a list of paths by its sorted entries, while other paths keep their
 * place. The listing is sorted with the same comparison callers get from comes_before_by_name,
 * which walks two names in step and takes digit runs as numbers. No state is kept between calls.
 */
#include "shell/folder_files.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace lumiplot::shell {

namespace {

bool is_digit(char letter) {
    return letter >= '0' && letter <= '9';
}

char folded(char letter) {
    // Bytes outside A to Z pass unchanged, so accented letters in UTF-8 keep their case.
    return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

// A run of digits at `at`, without its leading zeros.
std::string_view digit_run(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && is_digit(text[at])) {
        ++at;
    }
    std::string_view run = text.substr(start, at - start);
    // The last digit stays, so "000" becomes "0", not an empty run.
    while (run.size() > 1 && run.front() == '0') {
        run.remove_prefix(1);
    }
    return run;
}

// Negative, zero or positive as `left` comes before, with or after `right`.
int compare_by_name(std::string_view left, std::string_view right) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < left.size() && j < right.size()) {
        if (is_digit(left[i]) && is_digit(right[j])) {
            const std::string_view a = digit_run(left, i);
            const std::string_view b = digit_run(right, j);
            // With leading zeros gone, the longer run is the larger number: "10" follows "2"
            // without a conversion that long runs could overflow.
            if (a.size() != b.size()) {
                return a.size() < b.size() ? -1 : 1;
            }
            if (const int order = a.compare(b); order != 0) {
                return order;
            }
            // Equal values can differ in width: after "01" and "1", i has moved two and j one.
            continue;
        }
        const char a = folded(left[i++]);
        const char b = folded(right[j++]);
        if (a != b) {
            // Compared unsigned, so bytes beyond ASCII sort after ASCII even where char is signed.
            return static_cast<unsigned char>(a) < static_cast<unsigned char>(b) ? -1 : 1;
        }
    }
    if (i < left.size() || j < right.size()) {
        return i < left.size() ? 1 : -1;
    }
    // Names that differ only in case or leading zeros still have one order.
    return left.compare(right);
}

// What the folder holds, or nothing where it cannot be read.
std::vector<std::string> entries_of(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // An error ends the loop without throwing, and the names read before it are still returned.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (!name.starts_with('.')) {
            names.push_back(std::move(name));
        }
    }
    std::ranges::sort(names, comes_before_by_name);
    return names;
}

}  // namespace

bool comes_before_by_name(const std::string& left, const std::string& right) {
    return compare_by_name(left, right) < 0;
}

std::vector<std::string> with_folders_opened(const std::vector<std::string>& paths) {
    std::vector<std::string> opened;
    for (const std::string& path : paths) {
        std::error_code error;
        const std::filesystem::path folder(path);
        const std::vector<std::string> names = std::filesystem::is_directory(folder, error)
                                                   ? entries_of(folder)
                                                   : std::vector<std::string>{};
        // Plain files, unreadable folders and folders without visible entries all end here.
        if (names.empty()) {
            opened.push_back(path);
            continue;
        }
        for (const std::string& name : names) {
            opened.push_back((folder / name).string());
        }
    }
    return opened;
}

}  // namespace lumiplot::shell
