/*
 * Keeps one directory as a path-only descriptor and resolves names relative to it. open() or
 * open_below() has to succeed before the other methods are of use; when either fails, the
 * descriptor already held stays in place. Lookups go straight through that descriptor, while
 * listing takes a second, readable one that lives only for the call.
 */
#include "platform/directory.hpp"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/interrupted.hpp"

namespace tvx::platform {
namespace {

struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

int directory::open(const std::string& path) {
    // A path descriptor: it serves every lookup below the directory, and a
    // directory that may be searched but not listed still finds names
    // typed in full.
    const char* name = path.empty() ? "." : path.c_str();
    int fd = retry_interrupted([&] { return ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return errno;
    fd_ = unique_fd(fd);
    return 0;
}

int directory::read_entries(const std::function<void(std::string_view, entry_type)>& take) const {
    // Listing needs a descriptor that may read; it is opened through the
    // held one, never through the path again.
    int fd = retry_interrupted([&] { return ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return errno;
    // On success the stream owns `fd`, and closedir() closes both. On failure `fd` is still ours
    // to close, with errno saved first because close() may change it.
    std::unique_ptr<DIR, dir_closer> dir(fdopendir(fd));
    if (!dir) {
        int error = errno;
        ::close(fd);
        return error;
    }
    for (;;) {
        // readdir() returns null both at the end and on failure, and only errno tells them apart.
        // It is cleared in each round because `take` may have set it.
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) return errno;
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        switch (entry->d_type) {
        case DT_REG: take(name, entry_type::regular); break;
        case DT_DIR: take(name, entry_type::directory); break;
        case DT_UNKNOWN: take(name, entry_type::unknown); break;
        default: take(name, entry_type::other); break;
        }
    }
}

entry_type directory::type_of(const std::string& name) const { return look_at(name).type; }

directory::looked directory::look_at(const std::string& name) const {
    struct stat st;
    // Any failed lookup, not only a missing name, gives `unknown` with an all-zero version.
    if (fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISREG(st.st_mode)) return {entry_type::regular, version_of(st)};
    if (S_ISDIR(st.st_mode)) return {entry_type::directory, {}};
    return {entry_type::other, {}};
}

int directory::open_below(const directory& parent, const std::string& name) {
    // With O_PATH, O_NOFOLLOW alone would open the link itself; O_DIRECTORY is what makes a link
    // fail.
    int fd = retry_interrupted([&] {
        return ::openat(parent.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0) return errno;
    fd_ = unique_fd(fd);
    return 0;
}

bool directory::is_regular_file(const std::string& name) const {
    struct stat st;
    return fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::pair<unsigned long long, unsigned long long> directory::identity() const {
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

}  // namespace tvx::platform
