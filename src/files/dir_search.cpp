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
    auto opened = std::make_shared<platform::directory>();
    if (opened->open(directory) != 0) return end_of_search();
    directory_ = std::move(opened);

    // A name without wildcards names one entry: when it exists under
    // exactly that name it is the only candidate, and one lookup settles it
    // (a shell glob may hand over thousands of such names). The strings
    // keep their capacity from one request to the next: no allocation.
    if (!has_wildcards(name_pattern)) {
        name_.assign(name_pattern);
        if (directory_->has_entry(name_)) {
            if (is_hidden(name_pattern) || !directory_->is_regular_file(name_)) return end_of_search();
            return true;
        }
        name_.clear();
    }

    int error = directory_->read_entries([&](std::string_view entry, bool may_be_regular) {
        if (!may_be_regular || is_hidden(entry) || !matches_name_pattern(name_pattern, entry)) return;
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
        if (directory_->is_regular_file(candidate)) {
            name_ = std::move(candidate);
            return true;
        }
    }
    return end_of_search();
}

bool dir_search::end_of_search() {
    // The directory stays open only for those who keep a share of it.
    directory_.reset();
    names_.clear();
    position_ = 0;
    name_.clear();
    return false;
}

}  // namespace tvx::files
