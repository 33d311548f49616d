// One file's rewrite, from its open to its commit: everything a stop must
// name and everything a kill must never leave half done lives here. The
// file is only read; its new contents go to a work file beside it from its
// first occurrence on, and only a complete, durable work file takes its
// name, in one step.
//
// Each operation is one step of the transaction, in the order the program
// takes them, and returns what happened: whether the run goes on after a
// failure is decided by the caller. An object that is dropped (destroyed)
// before its commit leaves nothing of its work file behind.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/directory.hpp"
#include "platform/file_ops.hpp"
#include "platform/temp_names.hpp"
#include "platform/unique_fd.hpp"
#include "rewrite/background_sync.hpp"
#include "rewrite/file_names.hpp"
#include "rewrite/input_stream.hpp"
#include "rewrite/full_disk.hpp"
#include "rewrite/work_stream.hpp"

namespace tvx::console {
class progress_line;
}

namespace tvx::rewrite {

// The two buffers of the streams of the file in process.
struct stream_buffers {
    std::span<unsigned char> in;
    std::span<unsigned char> out;
};

// Where the work file stands.
enum class work_state {
    none,       // no work file (yet): nothing to remove
    unnamed,    // made without a name: it vanishes with its descriptor
    named,      // made under `work_name`, where no unnamed one can be made
    linked,     // made unnamed, complete and durable, given `work_name`
    committed,  // it took the file's name: nothing of it to remove
};

// Where the commit stopped, when it did not commit.
enum class commit_failure {
    none,
    // The name no longer stands for the file as it was read (or something
    // took the name in the instant of the swap and was put back): ESTALE.
    not_as_read,
    // The swap itself failed (or, where the system cannot swap two names,
    // the rename over the file's name): the file kept its name, and the
    // run goes on.
    swap,
    // The swap put in something that took the name meanwhile, and could not
    // be made again to put it back: the newer file is under `work_name`.
    newer_kept,
    // The old contents, now under `work_name`, could not be removed.
    old_contents_kept,
};

struct commit_result {
    commit_failure failure = commit_failure::none;
    int error = 0;

    bool committed() const noexcept { return failure == commit_failure::none; }
};

class file_rewrite {
public:
    // The file `entry` of `dir`, whose lines show `names`.
    file_rewrite(std::shared_ptr<const platform::directory> dir, std::string entry, file_names names);
    // The moved-from object has no work file any more.
    file_rewrite(file_rewrite&& other) noexcept;
    file_rewrite& operator=(file_rewrite&&) = delete;
    ~file_rewrite();

    const file_names& names() const noexcept { return names_; }
    const std::string& entry() const noexcept { return entry_; }
    const platform::directory& directory() const noexcept { return *dir_; }
    const std::shared_ptr<const platform::directory>& shared_directory() const noexcept { return dir_; }
    const platform::file_version& version_read() const noexcept { return read_; }
    work_state state() const noexcept { return state_; }
    std::uint64_t work_size() const noexcept { return work_.size(); }

    // Opens the file for reading, without following a link, and takes its
    // identity. Returns 0 or errno.
    [[nodiscard]] int open();

    // Takes the file as a read before its turn opened it (`opened`, no
    // failure) and read it (`read`): the same as open() and the first
    // refills. `spare_work` (or none) is a work file made without a name in
    // its directory meanwhile, which make_unnamed_work_file() then takes.
    void open_read_ahead(platform::open_result opened, input_stream::bytes_read_ahead read,
                         platform::unique_fd spare_work);

    // Takes the file as a read before its turn read it whole, found no
    // occurrence and closed it: `version` as it was opened, `close_error`
    // what the close told (close_streams() tells it).
    void take_closed_read_ahead(const platform::file_version& version, int close_error) noexcept {
        read_ = version;
        input_close_error_ = close_error;
    }

    // Where the input was let go of (a file that waited): opens the file
    // again, as it was read, so that the commit's removal of the old
    // contents does not free them on this thread; take_old_contents() then
    // hands them over. Nothing where the name stands for another file now:
    // the commit's own look tells that.
    void hold_old_contents();

    // Closes the file opened, which is then opened again.
    void close_input() noexcept { (void)in_.close(); }

    // The file is in process from here on: its streams read and write
    // through `buffers`, each refill is told to `progress`, a full disk (of
    // its writes and of its swap) first lets `space` free what the program
    // holds, and its disk writes are started on `writeback`'s threads,
    // where there is one.
    void start_reading(stream_buffers buffers, console::progress_line* progress, space_holder* space,
                       platform::worker_pool* writeback = nullptr);

    input_stream& input() noexcept { return in_; }
    work_stream& work() noexcept { return work_; }

    // At the first occurrence: whether the file may be changed. Returns 0
    // or errno.
    [[nodiscard]] int check_update() const;

    // Draws the two temporary names and appends them to the names' prefixes.
    void draw_temp_names(platform::temp_name_drawer& drawer);

    // Makes the work file without a name where the kernel and the
    // filesystem allow it and it can be linked later. Returns 0 or errno;
    // `needs_name` says that make_named_work_file() must make it instead.
    struct made {
        bool needs_name = false;
        int error = 0;
    };
    [[nodiscard]] made make_unnamed_work_file();

    // Makes the work file under its drawn name, never over an entry.
    // Returns 0 or errno.
    [[nodiscard]] int make_named_work_file();

    // The last bytes go out. Returns 0 or errno.
    [[nodiscard]] int write_out() { return work_.write_out(); }

    // The file's owner, group, extended attributes, permission bits and
    // inode flags are carried to the work file, after the last write,
    // which would clear set-ID bits and capabilities. Returns 0 or the
    // errno of the first that could not be carried; all of it can be made
    // again.
    [[nodiscard]] int carry_attributes() const;

    // Starts the disk writes of everything written, without waiting.
    void start_writeback() { work_.start_writeback(); }

    // Makes the work file's data and attributes durable. Returns 0 or
    // errno: the background sync's, where one was started.
    [[nodiscard]] int make_durable();

    // Starts making it durable on a thread of `pool`; make_durable() then
    // waits for that sync and tells its result.
    void make_durable_in_background(platform::worker_pool& pool) { sync_.start(pool, work_.fd()); }

    // Where the file's time stamps could hide a write made while it was
    // read (racy_stamps.hpp): reads it again and compares the digest of its
    // bytes with that of the bytes read. Returns 0, ESTALE when they
    // differ, or EINTR when a break request stopped the reading.
    [[nodiscard]] int check_bytes_as_read() const;

    // Gives a durable unnamed work file its drawn name, never over an
    // entry (a work file made under its name has it already). Returns 0 or
    // errno. The commit follows at once.
    [[nodiscard]] int name_work_file();

    // The old contents kept open by close_input(), to be let go of once the
    // commit has removed their name; none otherwise.
    [[nodiscard]] platform::unique_fd take_old_contents() noexcept { return std::move(old_contents_); }

    // Closes both streams (`what` says whether pending output is written).
    // Returns 0 or the errno of the first failure.
    [[nodiscard]] int close_streams(pending what);

    // The input, read to its end, is closed once the work file is complete
    // (its identity is kept for the commit's check; a failure of the close
    // is told by close_streams(), at the commit). With `keep`, a second
    // descriptor keeps the old contents open (take_old_contents()); a file
    // that waits for its commit holds its work file alone.
    enum class old_contents { keep, let_go };
    void close_input(old_contents what) noexcept;

    // A file that waits lets go of the buffers: the next file reads and
    // writes through them.
    void stop_using_buffers() noexcept { work_.stop_using_buffer(); }

    // Checks that the name still stands for the file as it was read, and
    // swaps the work file in, checks that the swap took the file that was
    // read, and removes the old contents: one call after the other, and
    // nothing else, so that the moment with a second name of the contents
    // is as short as the kernel allows. Where the system cannot swap two
    // names, the work file is renamed over the file's name instead. A full
    // disk of the swap itself (overlayfs copies a file up inside it) is
    // met once more, after the look.
    [[nodiscard]] commit_result commit();

    // True where the swap may take space of its own: on overlayfs, which
    // copies a file of the lower layer up inside it.
    [[nodiscard]] bool swap_may_take_space() const;

    // A file without an occurrence is done: it was only read.
    void leave_unchanged() noexcept { in_process_ = false; }

    // For the stops: removes the work file that this rewrite made and
    // named. 0 when there is nothing to remove and nothing to say (no work
    // file yet, or an unnamed one); ENOENT, without a removal, when the
    // file is not in process (not opened yet, done, committed).
    [[nodiscard]] int delete_work_file();

    // A work file that the clean-up of a failed commit could not delete
    // stays there, as its line said: the next file is about to begin.
    void keep_work_file_on_disk() noexcept;

private:
    void take_opened(platform::open_result opened);
    void attach_work_file(platform::unique_fd fd);
    int swap_names(bool& stale, bool& renamed);

    std::shared_ptr<const platform::directory> dir_;
    std::string entry_;
    file_names names_;
    platform::file_version read_;
    input_stream in_;
    work_stream work_;
    // After work_: a sync under way ends before the work file's descriptor
    // may close.
    background_sync sync_;
    work_state state_ = work_state::none;
    space_holder* space_ = nullptr;
    // From the open until it is left unchanged or committed.
    bool in_process_ = false;
    // Of the input closed before the commit.
    int input_close_error_ = 0;
    platform::unique_fd old_contents_;
    platform::unique_fd spare_work_;
};

}  // namespace tvx::rewrite
