#include "platform/attributes.hpp"

#include <cerrno>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/inode_flags.hpp"

namespace tvx::platform {
namespace {

// The names of a file's extended attributes, or the errno of the failed
// listing.
struct attribute_list {
    std::set<std::string> names;
    int error = 0;
};

attribute_list attribute_names(int fd) {
    attribute_list list;
    std::vector<char> bytes;
    ssize_t size = 0;
    // The list may grow between the look at its size and its reading.
    do {
        size = flistxattr(fd, nullptr, 0);
        if (size > 0) {
            bytes.resize(static_cast<std::size_t>(size));
            size = flistxattr(fd, bytes.data(), bytes.size());
        }
    } while (size < 0 && errno == ERANGE);
    if (size < 0) {
        // A filesystem without extended attributes has none to carry.
        if (errno != EOPNOTSUPP) list.error = errno;
        return list;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
        std::string_view name(bytes.data() + at);
        at += name.size() + 1;
        list.names.emplace(name);
    }
    return list;
}

// The value of one attribute into `value`. Returns 0, ENODATA when the
// file has it no more, or the errno of the failed read.
int read_attribute(int fd, const std::string& name, std::vector<char>& value) {
    ssize_t length = 0;
    // The value may grow between the look at its size and its reading.
    do {
        length = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (length > 0) {
            value.resize(static_cast<std::size_t>(length));
            length = fgetxattr(fd, name.c_str(), value.data(), value.size());
        }
    } while (length < 0 && errno == ERANGE);
    if (length < 0) return errno;
    value.resize(static_cast<std::size_t>(length));
    return 0;
}

int make_attributes_exact(int from_fd, int to_fd) {
    attribute_list wanted = attribute_names(from_fd);
    if (wanted.error != 0) return wanted.error;
    attribute_list present = attribute_names(to_fd);
    if (present.error != 0) return present.error;
    // A default ACL of the directory gives every new file an access ACL:
    // one the file had not would grant someone more than it did. (Two
    // names may stand for one attribute, as xfs lists an ACL under its
    // own name too: the second is gone already.)
    for (const std::string& name : present.names) {
        if (!wanted.names.contains(name) && fremovexattr(to_fd, name.c_str()) != 0 && errno != ENODATA) {
            return errno;
        }
    }
    std::vector<char> value;
    for (const std::string& name : wanted.names) {
        int error = read_attribute(from_fd, name, value);
        // Removed since the listing: the commit's look finds the file
        // changed anyway.
        if (error == ENODATA) continue;
        if (error != 0) return error;
        if (fsetxattr(to_fd, name.c_str(), value.data(), value.size(), 0) != 0) return errno;
    }
    return 0;
}

int carry_once(int from_fd, int to_fd) {
    struct stat file;
    if (fstat(from_fd, &file) != 0) return errno;
    // First the owner: a change of owner clears the set-ID bits and the
    // capabilities that come after it. A filesystem that gives every file
    // one owner, and refuses a change, has given the work file the file's
    // already.
    if (fchown(to_fd, file.st_uid, file.st_gid) != 0) {
        int error = errno;
        struct stat work;
        if (fstat(to_fd, &work) != 0 || work.st_uid != file.st_uid || work.st_gid != file.st_gid) return error;
    }
    if (int error = make_attributes_exact(from_fd, to_fd)) return error;
    // Then the bits, set with fchmod so that no umask narrows them and
    // nothing is added: an access ACL just set may have changed them, and
    // may have cleared the set-group-ID bit; the ACL's entries follow.
    if (fchmod(to_fd, file.st_mode & 07777) != 0) return errno;
    carry_inode_flags(from_fd, to_fd, flag_time::after_last_byte);
    return 0;
}

}  // namespace

// Every step can be made again: a second try, after a full disk, starts
// over.
int carry_attributes(int from_fd, int to_fd) { return carry_once(from_fd, to_fd); }

}  // namespace tvx::platform
