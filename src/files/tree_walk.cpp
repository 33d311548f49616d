#include "files/tree_walk.hpp"

#include "files/name_pattern.hpp"
#include "platform/signals.hpp"
#include "stops/stops.hpp"

namespace tvx::files {
namespace {

// Whether the components `path` match `pattern`, where a `**` matches any
// number of components (none included) and every other component only
// itself, byte for byte.
bool components_match(const std::vector<std::string>& pattern, std::size_t p, const std::vector<std::string>& path,
                      std::size_t at) {
    while (p < pattern.size() && !is_tree_component(pattern[p])) {
        if (at == path.size() || path[at] != pattern[p]) return false;
        ++p;
        ++at;
    }
    if (p == pattern.size()) return at == path.size();
    // A `**`: the rest may start after any number of components.
    for (std::size_t skip = at; skip <= path.size(); ++skip) {
        if (components_match(pattern, p + 1, path, skip)) return true;
    }
    return false;
}

// The directory's path as a line shows it: as it prefixes the names,
// without the final '/'.
std::string shown_path(const std::string& prefix) {
    if (prefix.size() > 1 && prefix.back() == '/') return prefix.substr(0, prefix.size() - 1);
    return prefix.empty() ? "." : prefix;
}

}  // namespace

bool tree_walk::start(const std::string& start, std::vector<std::string> below, std::string_view name_pattern) {
    pattern_ = std::move(below);
    name_pattern_.assign(name_pattern);
    levels_.clear();
    below_path_.clear();
    platform::check_break();
    if (name_pattern_.empty()) return false;
    // The start is the one path of the filespec that is followed as typed.
    auto dir = std::make_shared<platform::directory>();
    if (dir->open(start) != 0) return false;
    // A start that cannot be read counts as no match, as for any filespec.
    if (!enter(std::move(dir), start)) return false;
    return files_.next() || walk_on();
}

bool tree_walk::next() { return files_.next() || walk_on(); }

bool tree_walk::path_matches() const { return components_match(pattern_, 0, below_path_, 0); }

bool tree_walk::enter(std::shared_ptr<const platform::directory> dir, std::string prefix) {
    level here{dir, prefix, below_path_.size(), {}, 0};
    int error = files_.start_listing(dir, name_pattern_, path_matches(), here.subdirectories);
    if (error != 0) {
        if (!levels_.empty()) {
            stops::report_and_go_on(stops::goes_on::directory_unreadable, error, shown_path(prefix));
        }
        return false;
    }
    prefix_ = std::move(prefix);
    levels_.push_back(std::move(here));
    return true;
}

bool tree_walk::walk_on() {
    while (!levels_.empty()) {
        platform::check_break();
        level& top = levels_.back();
        if (top.next_subdirectory == top.subdirectories.size()) {
            levels_.pop_back();
            continue;
        }
        // The names below the start keep to the level being walked.
        below_path_.resize(top.depth_components);
        const std::string& name = top.subdirectories[top.next_subdirectory++];
        std::string prefix = top.prefix + name + "/";
        auto dir = std::make_shared<platform::directory>();
        if (int error = dir->open_below(*top.dir, name)) {
            // Gone, or swapped for a link since the parent was read.
            stops::report_and_go_on(stops::goes_on::directory_unreadable, error, shown_path(prefix));
            continue;
        }
        below_path_.push_back(name);
        if (!enter(std::move(dir), std::move(prefix))) {
            below_path_.pop_back();
            continue;
        }
        if (files_.next()) return true;
    }
    return false;
}

}  // namespace tvx::files
