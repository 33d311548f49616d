#include "files/directory_syncs.hpp"

#include <memory>
#include <string>
#include <vector>

#include "platform/file_ops.hpp"
#include "state/file_names.hpp"
#include "stops/stops.hpp"

namespace tvx::files {
namespace {

using state::names;

struct committed_directory {
    std::shared_ptr<const platform::directory> dir;
    std::pair<unsigned long long, unsigned long long> identity;
    std::string shown;  // its path as it prefixes the names, without the final '/'
};

std::vector<committed_directory> committed;

// Each noted directory holds a descriptor: a tree with commits in
// thousands of directories must not run out of them. Past this many, the
// oldest is synced at once; the walk is done with it long since.
constexpr std::size_t most_held = 64;

void sync_one(const committed_directory& c) {
    if (int error = platform::sync_directory(c.dir->fd())) {
        stops::report_and_go_on(stops::goes_on::directory_sync, error, c.shown);
    }
}

// "." for the current directory, "/" for the root, else the prefix of the
// names without its final '/'.
std::string shown_directory() {
    std::string prefix = names.orig_name.substr(0, names.orig_name.size() - names.entry_name.size());
    if (prefix.empty()) return ".";
    if (prefix.size() > 1) prefix.pop_back();
    return prefix;
}

}  // namespace

void note_committed_directory() {
    // The same directory comes again and again: under one search, and under
    // each of many filespecs that name single files in it.
    if (!committed.empty() && committed.back().dir == names.dir) return;
    auto identity = names.dir->identity();
    for (const committed_directory& c : committed) {
        if (c.identity == identity) return;
    }
    if (committed.size() == most_held) {
        sync_one(committed.front());
        committed.erase(committed.begin());
    }
    committed.push_back({names.dir, identity, shown_directory()});
}

void sync_committed_directories() {
    for (const committed_directory& c : committed) sync_one(c);
    committed.clear();
}

}  // namespace tvx::files
