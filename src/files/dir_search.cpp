#include "files/dir_search.hpp"

#include <algorithm>

#include "files/name_pattern.hpp"
#include "platform/signals.hpp"

namespace tvx::files {
namespace {

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

}  // namespace

bool dir_search::start(const std::string& directory, std::string_view name_pattern) {
    names_.clear();
    position_ = 0;
    name_.clear();
    platform::check_break();
    if (name_pattern.empty()) return false;
    if (directory_.open(directory) != 0) return end_of_search();

    // A name without wildcards names one entry: when it exists under
    // exactly that name it is the only candidate, and one lookup settles it
    // (a shell glob may hand over thousands of such names). The strings
    // keep their capacity from one request to the next: no allocation.
    // Typed in full, a hidden name is meant, as any Unix tool takes it.
    bool typed_in_full = !has_wildcards(name_pattern);
    if (typed_in_full) {
        name_.assign(name_pattern);
        if (directory_.has_entry(name_)) {
            if (!directory_.is_regular_file(name_)) return end_of_search();
            return true;
        }
        name_.clear();
    }

    int error = directory_.read_entries([&](std::string_view entry, bool may_be_regular) {
        // A wildcard never matches a hidden name, not even `.*`.
        if (!may_be_regular || (is_hidden(entry) && !typed_in_full)) return;
        if (!matches_name_pattern(name_pattern, entry)) return;
        names_.emplace_back(entry);
    });
    if (error != 0) return end_of_search();
    std::sort(names_.begin(), names_.end());
    platform::check_break();
    return take_next_ordinary();
}

bool dir_search::next() {
    platform::check_break();
    return take_next_ordinary();
}

bool dir_search::take_next_ordinary() {
    while (position_ < names_.size()) {
        std::string& candidate = names_[position_++];
        if (directory_.is_regular_file(candidate)) {
            name_ = std::move(candidate);
            return true;
        }
    }
    return end_of_search();
}

bool dir_search::end_of_search() {
    // Nothing of the search stays open once it has ended: the run's last
    // system call must not come after its last look for a break.
    directory_.close();
    names_.clear();
    position_ = 0;
    name_.clear();
    return false;
}

}  // namespace tvx::files
