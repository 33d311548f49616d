#include "rewrite/directory_syncs.hpp"

#include "platform/file_ops.hpp"

namespace tvx::rewrite {
namespace {

// Each noted directory holds a descriptor: a tree with commits in
// thousands of directories must not run out of them. Past this many, the
// oldest is synced at once; the walk is done with it long since.
constexpr std::size_t most_held = 64;

// "." for the current directory, "/" for the root, else the prefix of the
// names without its final '/'.
std::string shown_directory(const std::string& orig_name, const std::string& entry) {
    std::string prefix = orig_name.substr(0, orig_name.size() - entry.size());
    if (prefix.empty()) return ".";
    if (prefix.size() > 1) prefix.pop_back();
    return prefix;
}

}  // namespace

std::optional<sync_failure> directory_syncs::sync_one(const committed_directory& c) {
    if (int error = platform::sync_directory(c.dir->fd())) return sync_failure{c.shown, error};
    return std::nullopt;
}

std::optional<sync_failure> directory_syncs::note(std::shared_ptr<const platform::directory> dir,
                                                  const std::string& orig_name, const std::string& entry) {
    // The same directory comes again and again: under one search, and under
    // each of many filespecs that name single files in it.
    if (!committed_.empty() && committed_.back().dir == dir) return std::nullopt;
    auto identity = dir->identity();
    for (const committed_directory& c : committed_) {
        if (c.identity == identity) return std::nullopt;
    }
    std::optional<sync_failure> failure;
    if (committed_.size() == most_held) {
        failure = sync_one(committed_.front());
        committed_.erase(committed_.begin());
    }
    committed_.push_back({std::move(dir), identity, shown_directory(orig_name, entry)});
    return failure;
}

std::vector<sync_failure> directory_syncs::sync_all() {
    std::vector<sync_failure> failures;
    for (const committed_directory& c : committed_) {
        if (auto failure = sync_one(c)) failures.push_back(*failure);
    }
    committed_.clear();
    return failures;
}

}  // namespace tvx::rewrite
