#include "rewrite/file_rewrite.hpp"

#include <cerrno>
#include <utility>

#include "platform/attributes.hpp"
#include "platform/work_file.hpp"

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
      state_(std::exchange(other.state_, work_state::none)),
      in_process_(std::exchange(other.in_process_, false)) {}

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
    read_ = opened.version;
    in_.open(std::move(opened.fd), {}, nullptr);
    return 0;
}

void file_rewrite::start_reading(stream_buffers buffers, console::progress_line* progress, space_holder* space) {
    in_.attach_buffer(buffers.in, progress);
    work_.open(buffers.out, in_.fd(), space);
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

file_rewrite::made file_rewrite::make_unnamed_work_file() {
    platform::created_work_file work = platform::create_unnamed_work_file(dir_->fd());
    if (work.named || work.error != 0) return {work.named, work.error};
    state_ = work_state::unnamed;
    work_.attach(std::move(work.fd));
    return {};
}

int file_rewrite::make_named_work_file() {
    platform::created_work_file work = platform::create_named_work_file(dir_->fd(), names_.work_tmp_name);
    if (work.error != 0) return work.error;
    state_ = work_state::named;
    work_.attach(std::move(work.fd));
    return 0;
}

int file_rewrite::finish() {
    if (int error = work_.write_out()) return error;
    platform::carry_attributes(in_.fd(), work_.fd());
    return 0;
}

int file_rewrite::make_durable() { return work_.sync(); }

int file_rewrite::name_work_file() {
    if (state_ != work_state::unnamed) return 0;
    if (int error = platform::link_work_file(work_.fd(), dir_->fd(), names_.work_tmp_name)) return error;
    state_ = work_state::linked;
    return 0;
}

int file_rewrite::close_streams(pending what) {
    int input_error = in_.close();
    int work_error = work_.close(what);
    return input_error != 0 ? input_error : work_error;
}

void file_rewrite::stop_using_buffers() noexcept { work_.stop_using_buffer(); }

commit_result file_rewrite::commit_through_backup() {
    const int dir = dir_->fd();
    if (int error = platform::rename_no_replace(dir, entry_, names_.backup_tmp_name)) {
        return {commit_failure::park, error};
    }
    if (!platform::still_names(dir, names_.backup_tmp_name, read_.identity)) {
        // It took the name in the instant between the look and the rename.
        if (int error = platform::rename_no_replace(dir, names_.backup_tmp_name, entry_)) {
            return {commit_failure::restore, error};
        }
        return {commit_failure::park, ESTALE};
    }
    if (int error = platform::rename_no_replace(dir, names_.work_tmp_name, entry_)) {
        // The move back prints nothing of its own: its failure is the
        // second line of the stop, after the rename's.
        if (int restore_error = platform::rename_no_replace(dir, names_.backup_tmp_name, entry_)) {
            return {commit_failure::take_name_and_restore, error, restore_error};
        }
        // The changed contents stay on disk under the work name.
        return {commit_failure::take_name, error};
    }
    state_ = work_state::committed;
    in_process_ = false;
    if (int error = platform::remove_name(dir, names_.backup_tmp_name)) return {commit_failure::backup_kept, error};
    return {};
}

commit_result file_rewrite::commit() {
    const int dir = dir_->fd();
    // A newer version saved under the name while the file was read, bytes
    // written or appended into it in place, or a link put in its place:
    // none of them is the file as it was read, and none may be lost.
    if (!platform::still_as_read(dir, entry_, read_)) return {commit_failure::not_as_read, ESTALE};

    int error = platform::exchange_names(dir, names_.work_tmp_name, entry_);
    if (error != 0 && platform::is_unsupported(error)) return commit_through_backup();
    // The file never left its name: nothing to move back. The new contents
    // stay under the work name.
    if (error != 0) return {commit_failure::swap, error};
    // The work name now holds what the file's name held a moment ago: the
    // file that was read, unless something took the name in the instant
    // between the look and the swap. That one is put back.
    if (!platform::still_names(dir, names_.work_tmp_name, read_.identity)) {
        if (int back = platform::exchange_names(dir, names_.work_tmp_name, entry_)) {
            return {commit_failure::newer_kept, back};
        }
        return {commit_failure::not_as_read, ESTALE};
    }
    if (int remove_error = platform::remove_name(dir, names_.work_tmp_name)) {
        // The work name holds the old contents now: nothing of the new is
        // left to remove.
        state_ = work_state::committed;
        in_process_ = false;
        return {commit_failure::old_contents_kept, remove_error};
    }
    state_ = work_state::committed;
    in_process_ = false;
    return {};
}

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
