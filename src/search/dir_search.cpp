#include "search/dir_search.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/signals.hpp"
#include "search/name_pattern.hpp"

namespace tvx::search {
namespace {

using platform::entry_type;

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Whether a listed entry is a candidate for the name pattern. A wildcard
// never matches a hidden name, not even `.*`; a name typed in full does.
bool is_candidate(std::string_view name_pattern, std::string_view entry) {
    if (is_hidden(entry) && has_wildcards(name_pattern)) return false;
    return matches_name_pattern(name_pattern, entry);
}

}  // namespace

found dir_search::failed(int error) {
    end_of_search();
    // A directory that cannot be opened or read counts as no match; a call
    // that a break request interrupted is no failure of the directory.
    return error == EINTR ? found::interrupted : found::nothing;
}

found dir_search::start(const std::string& directory, std::string_view name_pattern) {
    end_of_search();
    if (platform::break_can_be_acted_on()) return found::interrupted;
    if (name_pattern.empty()) return found::nothing;
    auto opened = std::make_shared<platform::directory>();
    if (int error = opened->open(directory)) return failed(error);
    return start_in(std::move(opened), name_pattern);
}

found dir_search::start_in(std::shared_ptr<const platform::directory> directory, std::string_view name_pattern) {
    end_of_search();
    if (platform::break_can_be_acted_on()) return found::interrupted;
    if (name_pattern.empty()) return found::nothing;
    directory_ = std::move(directory);

    // A name without wildcards names one entry: when it exists under
    // exactly that name it is the only candidate, and one lookup settles it
    // (a shell glob may hand over thousands of such names). The strings
    // keep their capacity from one request to the next: no allocation.
    // Typed in full, a hidden name is meant, as any Unix tool takes it.
    if (!has_wildcards(name_pattern)) {
        name_.assign(name_pattern);
        platform::directory::looked look = directory_->look_at(name_);
        entry_type type = look.type;
        if (type == entry_type::regular) {
            version_ = look.version;
            return found::file;
        }
        if (type != entry_type::unknown) {
            end_of_search();
            return found::nothing;
        }
        name_.clear();
    }

    int error = directory_->read_entries([&](std::string_view entry, entry_type type) {
        if (type != entry_type::regular && type != entry_type::unknown) return;
        if (is_candidate(name_pattern, entry)) names_.emplace_back(entry);
    });
    if (error != 0) return failed(error);
    std::sort(names_.begin(), names_.end());
    if (platform::break_can_be_acted_on()) return found::interrupted;
    return take_next_ordinary() ? found::file : found::nothing;
}

int dir_search::start_listing(std::shared_ptr<const platform::directory> directory, std::string_view name_pattern,
                              bool search_files, const hidden_filter& enters_hidden,
                              std::vector<std::string>& subdirectories) {
    end_of_search();
    directory_ = std::move(directory);
    subdirectories.clear();
    // One read gives both: the files this directory may hold, and the
    // directories to enter below it (never a link; a hidden one only where
    // `enters_hidden` says so).
    std::optional<entry_type> exact;  // of the entry named exactly as typed
    int error = directory_->read_entries([&](std::string_view entry, entry_type type) {
        if (type == entry_type::unknown) type = directory_->type_of(std::string(entry));
        if (entry == name_pattern) exact = type;
        if (type == entry_type::directory) {
            if (!is_hidden(entry) || enters_hidden(entry)) subdirectories.emplace_back(entry);
            return;
        }
        if (search_files && type == entry_type::regular && is_candidate(name_pattern, entry)) {
            names_.emplace_back(entry);
        }
    });
    if (error != 0) {
        subdirectories.clear();
        end_of_search();
        return error;
    }
    std::sort(subdirectories.begin(), subdirectories.end());
    // A name typed in full names one entry, as in the search of one
    // directory: where it is listed exactly, it is the only candidate, and
    // none at all when it is no regular file.
    if (exact && !has_wildcards(name_pattern)) {
        names_.clear();
        if (search_files && *exact == entry_type::regular) names_.emplace_back(name_pattern);
    }
    std::sort(names_.begin(), names_.end());
    return 0;
}

found dir_search::next() {
    if (platform::break_can_be_acted_on()) return found::interrupted;
    return take_next_ordinary() ? found::file : found::nothing;
}

bool dir_search::take_next_ordinary() {
    while (position_ < names_.size()) {
        std::string& candidate = names_[position_++];
        platform::directory::looked look = directory_->look_at(candidate);
        if (look.type == entry_type::regular) {
            name_ = std::move(candidate);
            version_ = look.version;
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
    version_.reset();
    return false;
}

}  // namespace tvx::search
