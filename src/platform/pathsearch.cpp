/*
 * Looks a bare program name up in the folders of PATH, using `split` for both environment lists.
 * Folders are the outer loop and extensions the inner one, so an earlier folder wins whatever the
 * extension.
 */
#include "platform/pathsearch.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <cctype>
#include <vector>

namespace kalmera {

namespace {

std::vector<std::string> split(std::string_view list) {
    std::vector<std::string> items;
    size_t i = 0;
    // The text after the last semicolon is an item too; a list ending in one yields an empty item,
    // dropped below.
    while (i <= list.size()) {
        size_t j = list.find(';', i);
        if (j == std::string_view::npos) j = list.size();
        std::string item(list.substr(i, j - i));
        // Strips the quotes around an entry; a semicolon inside them still splits it.
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
        if (!item.empty()) items.push_back(item);
        i = j + 1;
    }
    return items;
}

std::optional<std::string> findIn(const std::string& folder, std::string_view name,
                                  const std::vector<std::string>& extensions) {
    std::string base = folder + "\\" + std::string(name);
    if (isProgramFile(base)) return base;
    for (const auto& ext : extensions)
        if (isProgramFile(base + ext)) return base + ext;
    return std::nullopt;
}

} // namespace

std::optional<std::string> findProgram(std::string_view name) {
    std::vector<std::string> extensions = split(environmentVariable("PATHEXT"));
    // The cast matters: `tolower` is undefined for negative `char` values.
    for (auto& ext : extensions)
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& folder : split(environmentVariable("PATH"))) {
        if (!isAbsolutePath(folder)) continue; // it would resolve against the current folder
        if (auto match = findIn(folder, name, extensions)) return cleanPath(*match);
    }
    return std::nullopt;
}

} // namespace kalmera
