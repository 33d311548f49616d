// Files read before their turn. While the program's own thread works on one
// file, threads of the pool open and read the small files that follow it
// (in its directory's listing, and in the file specifications after it
// that name one file each, as a shell's glob hands them over) and look for
// the target in them, exactly as the
// file's own turn would (the same open, the same reads, in the same order).
// In its turn a file takes what was read of it: one without an occurrence
// is then done; one with an occurrence goes on from the bytes read, on the
// program's own thread, as every file does. Nothing is written ahead, and
// nothing is said: each file's lines come in its turn. (A file with an
// occurrence gets a work file without a name, which nobody sees before its
// turn gives it one.)
//
// What was read ahead is taken only where a fresh look by name shows the
// file as it was read (same file, size and time stamps), and where those
// stamps could show a write made since; otherwise the file is opened and
// read in its turn, as if nothing had been read ahead.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/directory.hpp"
#include "platform/file_ops.hpp"
#include "platform/worker_pool.hpp"
#include "rewrite/input_stream.hpp"

namespace tvx::ahead {

// A file read ahead, as its turn takes it.
struct early_file {
    // Opened as in the file's turn (error 0), or the errno of the open.
    platform::open_result opened;
    // What the reads took, when it was opened.
    rewrite::input_stream::bytes_read_ahead read;
    // Read to its end without a failure, and the target is not in it: its
    // input is closed then, and `close_error` is what the close told.
    bool without_occurrence = false;
    int close_error = 0;
    // Where it was read to its end and holds the target: a work file made
    // without a name in its directory, for its turn to take (none where the
    // filesystem makes none that way). Making one takes the filesystem a
    // while; it is never seen, and vanishes unless the turn links it.
    platform::unique_fd spare_work;
};

// Nothing was read ahead that the turn may take, or a break request came
// while the turn waited for the read: it is acted on first.
enum class not_taken { none, interrupted };

using taken = std::variant<not_taken, early_file>;

// A file that comes later in the run's order.
struct upcoming_file {
    // The file specification that finds it.
    int pattern_index = 0;
    // The directory of the listing that holds it; without one, the
    // directory part as typed ("" for the current directory), which the
    // read opens itself.
    std::shared_ptr<const platform::directory> dir;
    std::string dir_path;
    std::string name;
};

// The i-th file that comes after the file in turn, counted from 0: false
// past the last one known.
using upcoming_files = std::function<bool(std::size_t i, upcoming_file& file)>;

class read_ahead {
public:
    // Reads on `pool` at most `most_ahead` files ahead, each of at most
    // `largest_file` bytes (a larger one is only opened), looking for
    // `target`; the bytes of the files read ahead and not yet taken are
    // at most `most_bytes` (a file that would go beyond is only opened).
    read_ahead(platform::worker_pool& pool, std::string_view target, std::size_t most_ahead,
               std::size_t largest_file, std::size_t most_bytes);
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;
    ~read_ahead();

    // The files that follow the file in turn: the first of them are read
    // ahead, up to `most` files (the descriptors the run may still hold)
    // read or under way at once.
    void offer(const upcoming_files& upcoming, std::size_t most);

    // The search is about to look for the next file: where the first file
    // ahead is read already, that look can tell whether it is still as it
    // was read.
    void before_look();

    // The file `name` of `dir`, found by the file specification
    // `pattern_index`, in its turn: what was read of it, once the read is
    // done. What was read ahead of the files before it goes. `looked` is
    // the version that the search's look saw.
    [[nodiscard]] taken take(int pattern_index, const platform::directory& dir, const std::string& name,
                             const std::optional<platform::file_version>& looked);

    // Everything not taken goes (the listing ends).
    void drop();

    // Descriptors held for files read ahead.
    [[nodiscard]] std::size_t descriptors_held() const;

    // What the threads share with the program's own: the target, and the
    // wake-up of a turn that waits.
    struct shared;
    struct slot;

private:
    std::shared_ptr<const platform::directory> directory_named(const std::string& path);
    bool is_same_directory(const platform::directory& through, const platform::directory& dir);

    platform::worker_pool& pool_;
    std::size_t most_ahead_;
    std::shared_ptr<shared> shared_;
    // The files offered and not taken, in their order; only the program's
    // own thread touches the list.
    std::deque<std::shared_ptr<slot>> pending_;
    // The directory that the last directory part named, opened once for
    // the files of the file specifications that follow each other there.
    std::string last_dir_path_;
    std::shared_ptr<const platform::directory> last_dir_;
    // The directory of the turn last found the same as last_dir_: a work
    // file made there may serve the files of the turn's directory.
    const platform::directory* same_as_last_dir_ = nullptr;
    // The first file ahead, where it was read before the search's last look.
    const slot* read_before_look_ = nullptr;
};

}  // namespace tvx::ahead
