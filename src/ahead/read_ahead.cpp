#include "ahead/read_ahead.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "generated/build_config.hpp"
#include "platform/file_io.hpp"
#include "platform/page_buffer.hpp"
#include "platform/signals.hpp"
#include "platform/work_file.hpp"
#include "rewrite/racy_stamps.hpp"

namespace tvx::ahead {

struct read_ahead::shared {
    std::string target;
    std::size_t largest_file;
    // The bytes held by files read ahead and not yet taken, and their
    // bound: what bounds the memory of a run whose next files are many
    // and each close to the largest read whole.
    std::size_t most_bytes;
    std::atomic<std::size_t> bytes_held{0};

    bool hold(std::size_t bytes) {
        std::size_t now = bytes_held.load();
        do {
            if (bytes > most_bytes - std::min(now, most_bytes)) return false;
        } while (!bytes_held.compare_exchange_weak(now, now + bytes));
        return true;
    }
    // A turn that waits for its file sets `turn_waits` and waits on
    // `finished`; a read that ends wakes it only then. Most turns find
    // their file read already, and no thread is woken for them.
    std::atomic<bool> turn_waits{false};
    std::mutex lock;
    std::condition_variable finished;
};

// One file read ahead or under way. The thread that reads it writes it
// until `done`; the program's own thread reads it only after.
struct read_ahead::slot {
    explicit slot(std::shared_ptr<shared> how) : how(std::move(how)) {}
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;
    ~slot() { let_go(); }
    // The bytes of `result` are no longer held here.
    void let_go() { how->bytes_held.fetch_sub(std::exchange(held, 0)); }

    std::shared_ptr<shared> how;
    // The bytes counted in how->bytes_held for this file.
    std::size_t held = 0;
    upcoming_file file;
    // The directory the read goes through: the listing's, or the one that
    // the directory part names.
    std::shared_ptr<const platform::directory> through;
    std::atomic<bool> done{false};
    // False where the turn must open and read the file itself.
    bool usable = true;
    early_file result;
};

namespace {

// Files read by one task: a thread woken reads several, since a wake-up
// costs about as much as the read of a small file.
constexpr std::size_t files_per_task = 4;

std::int64_t seconds_now() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

// The reads of the file's turn (input_stream's refills, a buffer at a
// time) until the end of the file, a failure, or more than a buffer.
void read_bytes(int fd, rewrite::input_stream::bytes_read_ahead& read) {
    // Each pool thread reads through its own buffer; only the pages that
    // the largest file read touched are ever used.
    thread_local platform::page_buffer buffer(build::buffer_size);
    for (;;) {
        platform::transferred t = platform::read_some(fd, buffer.data(), build::buffer_size);
        if (t.bytes == 0) {
            read.read_error = t.error;
            return;
        }
        read.bytes.insert(read.bytes.end(), buffer.data(), buffer.data() + t.bytes);
        // Beyond a buffer the file has grown since its size was taken: its
        // turn reads the rest.
        if (read.bytes.size() >= build::buffer_size) {
            read.more = true;
            return;
        }
    }
}

void read_early(read_ahead::shared& how, read_ahead::slot& s) {
    const std::shared_ptr<const platform::directory>& dir = s.through;
    // The search's own look in the file's turn comes first there.
    if (!dir || !dir->is_regular_file(s.file.name)) {
        s.usable = false;
        return;
    }
    early_file& e = s.result;
    // A failure of the open is the file's, as in its turn: the open came
    // after the listing that named it, as the turn's would.
    e.opened = platform::open_for_reading(dir->fd(), s.file.name);
    if (e.opened.error != 0) return;
    // Stamps that could hide a write made from now on cannot tell the
    // file's turn whether these bytes are still the file's.
    if (rewrite::stamps_may_hide_a_write(e.opened.version, seconds_now())) {
        s.usable = false;
        (void)e.opened.fd.close();
        return;
    }
    const auto size = static_cast<unsigned long long>(e.opened.version.size);
    if (size > how.largest_file || !how.hold(static_cast<std::size_t>(size))) {
        e.read.more = true;
        return;
    }
    s.held = static_cast<std::size_t>(size);
    read_bytes(e.opened.fd.get(), e.read);
    // A file that grew since its size was taken holds what was read.
    if (e.read.bytes.size() > s.held) {
        how.bytes_held.fetch_add(e.read.bytes.size() - s.held);
        s.held = e.read.bytes.size();
    }
    if (e.read.more || e.read.read_error != 0) return;
    std::string_view bytes(reinterpret_cast<const char*>(e.read.bytes.data()), e.read.bytes.size());
    e.without_occurrence = bytes.find(how.target) == std::string_view::npos;
    if (e.without_occurrence) {
        // Its turn has nothing left to read.
        e.close_error = e.opened.fd.close();
        // Freed, not only emptied (which `= {}` would do): the file may
        // wait a while for its turn.
        e.read.bytes = std::vector<unsigned char>();
        s.let_go();
    } else {
        platform::created_work_file work = platform::create_unnamed_work_file(dir->fd());
        if (work.error == 0 && !work.named) e.spare_work = std::move(work.fd);
    }
}

void finish(read_ahead::shared& how, read_ahead::slot& s) {
    s.done.store(true);
    // Both flags are sequentially consistent: either the turn sees this
    // file done before it waits, or this sees the turn waiting.
    if (how.turn_waits.load()) {
        std::lock_guard hold(how.lock);
        how.finished.notify_all();
    }
}

bool same_file(const upcoming_file& a, const upcoming_file& b) {
    return a.pattern_index == b.pattern_index && a.dir == b.dir && a.name == b.name && a.dir_path == b.dir_path;
}

}  // namespace

read_ahead::read_ahead(platform::worker_pool& pool, std::string_view target, std::size_t most_ahead,
                       std::size_t largest_file, std::size_t most_bytes)
    : pool_(pool), most_ahead_(most_ahead), shared_(std::make_shared<shared>()) {
    shared_->target.assign(target);
    shared_->largest_file = largest_file;
    shared_->most_bytes = most_bytes;
}

read_ahead::~read_ahead() { drop(); }

std::shared_ptr<const platform::directory> read_ahead::directory_named(const std::string& path) {
    if (last_dir_ && last_dir_path_ == path) return last_dir_;
    auto opened = std::make_shared<platform::directory>();
    if (opened->open(path) != 0) return nullptr;
    last_dir_path_ = path;
    last_dir_ = opened;
    same_as_last_dir_ = nullptr;
    return opened;
}

void read_ahead::offer(const upcoming_files& upcoming, std::size_t most) {
    // What is under way already is the start of the files that follow, as
    // offered before; anything else was offered for another order.
    std::size_t have = pending_.size();
    if (have > 0) {
        upcoming_file first, last;
        if (!upcoming(0, first) || !upcoming(have - 1, last) || !same_file(first, pending_.front()->file) ||
            !same_file(last, pending_.back()->file)) {
            pending_.clear();
            have = 0;
        }
    }
    // More files are offered once half of those ahead are taken, so that
    // the threads are woken for several files at once.
    std::size_t limit = std::min(most_ahead_, most);
    if (have > 0 && have > limit / 2) return;
    // Without a thread to read them, files are read in their turn.
    if (pool_.runs_tasks_itself()) return;
    std::vector<std::function<void()>> tasks;
    std::vector<std::shared_ptr<slot>> batch;
    auto post_batch = [&] {
        if (batch.empty()) return;
        tasks.push_back([how = shared_, files = std::move(batch)] {
            for (const std::shared_ptr<slot>& s : files) {
                read_early(*how, *s);
                finish(*how, *s);
            }
        });
        batch.clear();
    };
    for (std::size_t i = have; pending_.size() < limit; ++i) {
        auto s = std::make_shared<slot>(shared_);
        if (!upcoming(i, s->file)) break;
        s->through = s->file.dir ? s->file.dir : directory_named(s->file.dir_path);
        pending_.push_back(s);
        batch.push_back(s);
        if (batch.size() == files_per_task) post_batch();
    }
    post_batch();
    pool_.post_all(std::move(tasks));
}

void read_ahead::before_look() {
    read_before_look_ = !pending_.empty() && pending_.front()->done.load() ? pending_.front().get() : nullptr;
}

taken read_ahead::take(int pattern_index, const platform::directory& dir, const std::string& name,
                       const std::optional<platform::file_version>& looked) {
    std::shared_ptr<slot> found;
    while (!pending_.empty() && !found) {
        std::shared_ptr<slot> s = std::move(pending_.front());
        pending_.pop_front();
        const upcoming_file& f = s->file;
        if (f.pattern_index == pattern_index && f.name == name && (!f.dir || f.dir.get() == &dir)) {
            found = std::move(s);
        }
    }
    if (!found) return not_taken::none;
    if (!found->done.load()) {
        // A thread of the pool cannot be interrupted; a request is acted on
        // at once, as one that cut the open of the file short.
        std::unique_lock hold(shared_->lock);
        shared_->turn_waits.store(true);
        while (!found->done.load()) {
            if (platform::break_requested()) break;
            shared_->finished.wait_for(hold, std::chrono::milliseconds(20));
        }
        shared_->turn_waits.store(false);
        if (!found->done.load()) return not_taken::interrupted;
    }
    if (!found->usable) return not_taken::none;
    early_file early = std::move(found->result);
    // From here the file's turn holds its bytes, one file at a time.
    found->let_go();
    if (early.opened.error != 0) return early;
    // The fresh look by name: the search's, where it came after the read.
    const bool seen_since = found.get() == read_before_look_ && looked;
    read_before_look_ = nullptr;
    if (seen_since ? *looked != early.opened.version : !platform::still_as_read(dir.fd(), name, early.opened.version)) {
        return not_taken::none;
    }
    // A work file made through the directory that a directory part named
    // serves only where the turn's search found that same directory.
    if (early.spare_work.is_open() && found->through.get() != &dir && !is_same_directory(*found->through, dir)) {
        (void)early.spare_work.close();
    }
    return early;
}

bool read_ahead::is_same_directory(const platform::directory& through, const platform::directory& dir) {
    if (&dir == same_as_last_dir_ && &through == last_dir_.get()) return true;
    if (through.identity() != dir.identity()) return false;
    if (&through == last_dir_.get()) same_as_last_dir_ = &dir;
    return true;
}

void read_ahead::drop() {
    pending_.clear();
    read_before_look_ = nullptr;
    last_dir_.reset();
    same_as_last_dir_ = nullptr;
}

// Each file read ahead may hold its input and a work file.
std::size_t read_ahead::descriptors_held() const { return 2 * pending_.size() + (last_dir_ ? 1 : 0); }

}  // namespace tvx::ahead
