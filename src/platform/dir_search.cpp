#include "platform/dir_search.hpp"

#include <algorithm>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/name_pattern.hpp"
#include "platform/signals.hpp"

namespace tvx::platform {
namespace {

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

bool dir_search::is_ordinary_now(const std::string& entry) {
    path_.assign(directory_).append(entry);
    struct stat st;
    return lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dir_search::start(const std::string& directory, std::string_view name_pattern) {
    directory_ = directory;
    names_.clear();
    position_ = 0;
    name_.clear();
    check_break();
    if (name_pattern.empty()) return false;

    // A name without wildcards names one entry: when it exists under
    // exactly that name it is the only candidate, and one lookup settles it
    // (a shell glob may hand over thousands of such names). The strings
    // keep their capacity from one request to the next: no allocation.
    if (!has_wildcards(name_pattern)) {
        path_.assign(directory_).append(name_pattern);
        struct stat st;
        if (lstat(path_.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode) || is_hidden(name_pattern)) return false;
            name_.assign(name_pattern);
            position_ = 0;
            return true;
        }
    }

    std::unique_ptr<DIR, dir_closer> dir(opendir(directory_.empty() ? "." : directory_.c_str()));
    if (!dir) return false;
    while (const dirent* entry = readdir(dir.get())) {
        std::string_view entry_name(entry->d_name);
        if (is_hidden(entry_name) || !matches_name_pattern(name_pattern, entry_name)) continue;
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        names_.emplace_back(entry_name);
    }
    dir.reset();
    std::sort(names_.begin(), names_.end());
    check_break();
    return take_next_ordinary();
}

bool dir_search::next() {
    check_break();
    return take_next_ordinary();
}

bool dir_search::take_next_ordinary() {
    while (position_ < names_.size()) {
        std::string& candidate = names_[position_++];
        if (is_ordinary_now(candidate)) {
            name_ = std::move(candidate);
            return true;
        }
    }
    name_.clear();
    return false;
}

}  // namespace tvx::platform
