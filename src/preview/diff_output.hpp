// Where the preview of one file goes: how it is shown, the run's own check
// at the file's first occurrence, and the bytes of its diff.
#pragma once

#include <string_view>

namespace tvx::preview {

// A terminal gets colours and sees no control byte of a file; a pipe or a
// file gets the bytes as they are, for `git apply` or `patch`.
enum class diff_style { plain, terminal };

class diff_output {
public:
    virtual ~diff_output() = default;

    // The file's first occurrence has been found and nothing of its diff is
    // written yet: the place of the run's update check. 0 lets the preview
    // go on; an errno ends it with nothing written.
    virtual int first_occurrence() { return 0; }

    // The next bytes of the diff, in order, up to a buffer at a time.
    virtual void write(std::string_view bytes) = 0;
};

}  // namespace tvx::preview
