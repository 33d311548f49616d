// What the passes over one file share: the file, the rule and what each
// occurrence changes, the file's first-occurrence check, made once
// whichever pass meets the first occurrence first, and the progress line.
#pragma once

#include <cstring>

#include "engine/pass.hpp"
#include "preview/diff_output.hpp"
#include "preview/occurrence_edit.hpp"

namespace tvx::console {
class progress_line;
}

namespace tvx::preview {

// What a consumer of a pass returns to end the pass where it is; no errno
// is negative.
constexpr int pass_stopped = -1;

class first_occurrence_check {
public:
    explicit first_occurrence_check(diff_output& out) noexcept : out_(out) {}

    // The output's check at the first call; its result again at every later one.
    int at_occurrence() {
        if (!done_) {
            done_ = true;
            error_ = out_.first_occurrence();
        }
        return error_;
    }

private:
    diff_output& out_;
    bool done_ = false;
    int error_ = 0;
};

struct file_pass {
    int fd;
    const engine::replacement_rule& rule;
    const occurrence_edit& edit;
    first_occurrence_check& check;
    // Told of the reads of the one pass over the whole file, where there is one.
    console::progress_line* progress;

    bool target_has_line_feed() const noexcept {
        return std::memchr(rule.target.data(), '\n', rule.target.size()) != nullptr;
    }
};

}  // namespace tvx::preview
