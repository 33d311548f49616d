// The directories that received a commit under the current file
// specification: each is synced once before its summary, so that the
// files the summary counts are changed for good.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/directory.hpp"

namespace tvx::rewrite {

// A directory whose sync failed.
struct sync_failure {
    std::string shown;  // its path as it prefixes the names, without the final '/'
    int error = 0;
};

class directory_syncs {
public:
    // Notes `dir`, which has just received the commit of the file
    // `orig_name`, found there as `entry`. Holding too many, the oldest is
    // synced at once: its failure, if any, is returned for the caller to
    // tell.
    [[nodiscard]] std::optional<sync_failure> note(std::shared_ptr<const platform::directory> dir,
                                                   const std::string& orig_name, const std::string& entry);

    // Syncs every noted directory once and forgets them. Returns the
    // failures, in order, for the caller to tell.
    [[nodiscard]] std::vector<sync_failure> sync_all();

private:
    struct committed_directory {
        std::shared_ptr<const platform::directory> dir;
        std::pair<unsigned long long, unsigned long long> identity;
        std::string shown;
    };

    static std::optional<sync_failure> sync_one(const committed_directory& c);

    std::vector<committed_directory> committed_;
};

}  // namespace tvx::rewrite
