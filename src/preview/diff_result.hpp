// What the preview of one file came to.
#pragma once

namespace tvx::preview {

enum class diff_outcome {
    unchanged,           // no occurrence, or the replacement equals the target: nothing written
    changed,             // its hunks are written
    binary,              // "Binary files ... differ" is written
    refused,             // the first occurrence's check failed (`error`): nothing written
    read_failed,         // a read failed (`error`; EINTR: a break request to act on);
                         // what was written before stays
    changed_while_read,  // the file changed between two readings of a stretch: the
                         // last hunk written does not hold together
};

struct diff_result {
    diff_outcome outcome = diff_outcome::unchanged;
    int error = 0;  // errno of `refused` and `read_failed`

    bool operator==(const diff_result&) const = default;
};

}  // namespace tvx::preview
