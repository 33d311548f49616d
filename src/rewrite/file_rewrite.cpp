#include "rewrite/file_rewrite.hpp"

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/attributes.hpp"
#include "platform/filesystem_kind.hpp"
#include "platform/inode_flags.hpp"
#include "platform/work_file.hpp"
#include "rewrite/racy_stamps.hpp"

namespace tvx::rewrite {

file_rewrite::file_rewrite(std::shared_ptr<const platform::directory> dir, std::string entry, file_names names)
    : dir_(std::move(dir)), entry_(std::move(entry)), names_(std::move(names)) {}

file_rewrite::file_rewrite(file_rewrite&& other) noexcept
    : dir_(std::move(other.dir_)),
      entry_(std::move(other.entry_)),
      names_(std::move(other.names_)),
      read_(other.read_),
      in_(std::move(other.in_)),
      work_(std::move(other.work_)),
      sync_(std::move(other.sync_)),
      state_(std::exchange(other.state_, work_state::none)),
      space_(other.space_),
      in_process_(std::exchange(other.in_process_, false)),
      input_close_error_(std::exchange(other.input_close_error_, 0)),
      old_contents_(std::move(other.old_contents_)),
      spare_work_(std::move(other.spare_work_)) {}

file_rewrite::~file_rewrite() {
    // An unnamed work file vanishes with its descriptor; one with a name
    // that never took the file's is removed.
    if (state_ == work_state::named || state_ == work_state::linked) {
        (void)platform::remove_name(dir_->fd(), names_.work_tmp_name);
    }
}

int file_rewrite::open() {
    platform::open_result opened = platform::open_for_reading(dir_->fd(), entry_);
    if (opened.error != 0) return opened.error;
    take_opened(std::move(opened));
    return 0;
}

void file_rewrite::open_read_ahead(platform::open_result opened, input_stream::bytes_read_ahead read,
                                   platform::unique_fd spare_work) {
    take_opened(std::move(opened));
    in_.take_read_ahead(std::move(read));
    spare_work_ = std::move(spare_work);
}

void file_rewrite::hold_old_contents() {
    if (old_contents_.is_open()) return;
    platform::open_result again = platform::open_for_reading(dir_->fd(), entry_);
    if (again.error == 0 && again.version.identity == read_.identity) old_contents_ = std::move(again.fd);
}

void file_rewrite::take_opened(platform::open_result opened) {
    read_ = opened.version;
    in_.open(std::move(opened.fd), {}, nullptr);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    if (stamps_may_hide_a_write(read_, std::chrono::duration_cast<std::chrono::seconds>(now).count())) {
        in_.keep_digest();
    }
}

void file_rewrite::start_reading(stream_buffers buffers, console::progress_line* progress, space_holder* space,
                                 platform::worker_pool* writeback) {
    in_.attach_buffer(buffers.in, progress);
    work_.open(buffers.out, in_.fd(), space, writeback);
    space_ = space;
    in_process_ = true;
}

int file_rewrite::check_update() const { return platform::check_update(in_.fd(), dir_->fd(), entry_); }

void file_rewrite::draw_temp_names(platform::temp_name_drawer& drawer) {
    // Both names are drawn before the work file exists, so the second must
    // be kept from repeating the first explicitly.
    names_.work_tmp_name = drawer.draw(dir_->fd(), {});
    names_.work_name.append(names_.work_tmp_name);
    names_.backup_tmp_name = drawer.draw(dir_->fd(), names_.work_tmp_name);
    names_.backup_name.append(names_.backup_tmp_name);
}

void file_rewrite::attach_work_file(platform::unique_fd fd) {
    // No_COW and compression take only on a file without data.
    platform::carry_inode_flags(in_.fd(), fd.get(), platform::flag_time::before_first_byte);
    work_.attach(std::move(fd));
}

file_rewrite::made file_rewrite::make_unnamed_work_file() {
    if (spare_work_.is_open()) {
        state_ = work_state::unnamed;
        attach_work_file(std::move(spare_work_));
        return {};
    }
    platform::created_work_file work = platform::create_unnamed_work_file(dir_->fd());
    if (work.named || work.error != 0) return {work.named, work.error};
    state_ = work_state::unnamed;
    attach_work_file(std::move(work.fd));
    return {};
}

int file_rewrite::make_named_work_file() {
    platform::created_work_file work = platform::create_named_work_file(dir_->fd(), names_.work_tmp_name);
    if (work.error != 0) return work.error;
    state_ = work_state::named;
    attach_work_file(std::move(work.fd));
    return 0;
}

int file_rewrite::carry_attributes() const { return platform::carry_attributes(in_.fd(), work_.fd()); }

int file_rewrite::make_durable() { return sync_.started() ? sync_.take() : work_.sync(); }

int file_rewrite::check_bytes_as_read() const {
    std::optional<std::uint64_t> digest = in_.digest();
    if (!digest) return 0;
    return rewrite::check_bytes_as_read(dir_->fd(), entry_, read_, *digest);
}

int file_rewrite::name_work_file() {
    if (state_ != work_state::unnamed) return 0;
    if (int error = platform::link_work_file(work_.fd(), dir_->fd(), names_.work_tmp_name)) return error;
    state_ = work_state::linked;
    return 0;
}

int file_rewrite::close_streams(pending what) {
    int input_error = std::exchange(input_close_error_, 0);
    if (int error = in_.close(); input_error == 0) input_error = error;
    sync_.wait();
    int work_error = work_.close(what);
    (void)spare_work_.close();
    return input_error != 0 ? input_error : work_error;
}

void file_rewrite::close_input(old_contents what) noexcept {
    if (what == old_contents::keep) old_contents_ = in_.duplicate();
    input_close_error_ = in_.close();
}

int file_rewrite::swap_names(bool& stale, bool& renamed) {
    const int dir = dir_->fd();
    // A newer version saved under the name while the file was read, bytes
    // written or appended into it in place, or a link put in its place:
    // none of them is the file as it was read, and none may be lost.
    stale = !platform::still_as_read(dir, entry_, read_);
    if (stale) return ESTALE;
    int error = platform::exchange_names(dir, names_.work_tmp_name, entry_);
    // Where the system cannot swap two names, the work file takes the name
    // in one step all the same: the rename replaces the entry atomically,
    // so the name holds the old or the new contents at every moment.
    renamed = error != 0 && platform::is_unsupported(error);
    if (renamed) error = platform::rename_over(dir, names_.work_tmp_name, entry_);
    return error;
}

commit_result file_rewrite::commit() {
    const int dir = dir_->fd();
    bool stale = false, renamed = false;
    // A full disk of the swap is met once more after the space the program
    // holds is freed; time has passed then, so the look comes again first.
    int error = once_more_on_full_disk(space_, [&] { return swap_names(stale, renamed); });
    if (stale) return {commit_failure::not_as_read, ESTALE};
    // The file never left its name: nothing to move back. The work file is
    // the clean-up's to delete.
    if (error != 0) return {commit_failure::swap, error};
    if (renamed) {
        // The rename freed the old contents' name itself.
        state_ = work_state::committed;
        in_process_ = false;
        return {};
    }
    // The work name now holds what the file's name held a moment ago: the
    // file that was read, unless something took the name in the instant
    // between the look and the swap. That one is put back.
    if (!platform::still_names(dir, names_.work_tmp_name, read_.identity)) {
        if (int back = platform::exchange_names(dir, names_.work_tmp_name, entry_)) {
            return {commit_failure::newer_kept, back};
        }
        return {commit_failure::not_as_read, ESTALE};
    }
    // The work name holds the old contents now: nothing of the new is left
    // to remove, whether or not they go.
    state_ = work_state::committed;
    in_process_ = false;
    if (int remove_error = platform::remove_name(dir, names_.work_tmp_name)) {
        return {commit_failure::old_contents_kept, remove_error};
    }
    return {};
}

bool file_rewrite::swap_may_take_space() const { return platform::is_on_overlayfs(in_.fd()); }

int file_rewrite::delete_work_file() {
    // Only a work file that this rewrite created and named is removed: an
    // entry that someone else made under a drawn name is never touched.
    switch (state_) {
    case work_state::none: return in_process_ ? 0 : ENOENT;
    case work_state::unnamed: return 0;
    case work_state::named:
    case work_state::linked: {
        int error = platform::remove_name(dir_->fd(), names_.work_tmp_name);
        if (error == 0 || error == ENOENT) state_ = work_state::none;
        return error;
    }
    case work_state::committed: break;
    }
    return ENOENT;
}

void file_rewrite::keep_work_file_on_disk() noexcept {
    state_ = work_state::none;
    in_process_ = false;
}

}  // namespace tvx::rewrite
