#include "search/tree_walk.hpp"

#include <cerrno>

#include "platform/signals.hpp"
#include "search/name_pattern.hpp"

namespace tvx::search {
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

found tree_walk::start(const std::string& start, std::vector<std::string> below, std::string_view name_pattern) {
    pattern_ = std::move(below);
    name_pattern_.assign(name_pattern);
    levels_.clear();
    below_path_.clear();
    if (platform::break_can_be_acted_on()) return found::interrupted;
    if (name_pattern_.empty()) return found::nothing;
    // The start is the one path of the filespec that is followed as typed.
    auto dir = std::make_shared<platform::directory>();
    if (int error = dir->open(start)) return error == EINTR ? found::interrupted : found::nothing;
    // A start that cannot be read counts as no match, as for any filespec.
    if (int error = enter(std::move(dir), start)) return error == EINTR ? found::interrupted : found::nothing;
    return next();
}

found tree_walk::next() {
    found files = files_.next();
    return files == found::nothing ? walk_on() : files;
}

bool tree_walk::path_matches() const { return components_match(pattern_, 0, below_path_, 0); }

int tree_walk::enter(std::shared_ptr<const platform::directory> dir, std::string prefix) {
    level here{dir, prefix, below_path_.size(), {}, 0};
    if (int error = files_.start_listing(dir, name_pattern_, path_matches(), here.subdirectories)) return error;
    prefix_ = std::move(prefix);
    levels_.push_back(std::move(here));
    return 0;
}

found tree_walk::skip(std::string prefix, int error) {
    // A call that a break request interrupted is no failure of the
    // directory: the request is acted on, and the walk never goes on.
    if (error == EINTR) return found::interrupted;
    skipped_ = {shown_path(prefix), error};
    return found::skipped_directory;
}

found tree_walk::walk_on() {
    while (!levels_.empty()) {
        if (platform::break_can_be_acted_on()) return found::interrupted;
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
            return skip(std::move(prefix), error);
        }
        below_path_.push_back(name);
        if (int error = enter(std::move(dir), prefix)) {
            below_path_.pop_back();
            return skip(std::move(prefix), error);
        }
        found files = files_.next();
        if (files != found::nothing) return files;
    }
    return found::nothing;
}

}  // namespace tvx::search
