#include "platform/attributes.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tvx::platform {
namespace {

// The names of a file's extended attributes.
std::set<std::string> attribute_names(int fd) {
    std::set<std::string> names;
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size <= 0) return names;
    std::vector<char> list(static_cast<std::size_t>(size));
    size = flistxattr(fd, list.data(), list.size());
    for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size);) {
        std::string_view name(list.data() + at);
        at += name.size() + 1;
        names.emplace(name);
    }
    return names;
}

void make_attributes_exact(int from_fd, int to_fd) {
    std::set<std::string> wanted = attribute_names(from_fd);
    // A default ACL of the directory gives every new file an access ACL:
    // one the file had not would grant someone more than it did.
    for (const std::string& name : attribute_names(to_fd)) {
        if (!wanted.contains(name)) (void)fremovexattr(to_fd, name.c_str());
    }
    std::vector<char> value;
    for (const std::string& name : wanted) {
        ssize_t length = fgetxattr(from_fd, name.c_str(), nullptr, 0);
        if (length < 0) continue;
        value.resize(static_cast<std::size_t>(length));
        length = fgetxattr(from_fd, name.c_str(), value.data(), value.size());
        if (length < 0) continue;
        (void)fsetxattr(to_fd, name.c_str(), value.data(), static_cast<std::size_t>(length), 0);
    }
}

}  // namespace

void carry_attributes(int from_fd, int to_fd) {
    struct stat st;
    if (fstat(from_fd, &st) != 0) return;
    // First the owner: a change of owner clears the set-ID bits and the
    // capabilities that come after it.
    bool owner_carried = fchown(to_fd, st.st_uid, st.st_gid) == 0;
    if (!owner_carried) {
        struct stat work;
        owner_carried = fstat(to_fd, &work) == 0 && work.st_uid == st.st_uid && work.st_gid == st.st_gid;
    }
    make_attributes_exact(from_fd, to_fd);
    // Last the bits, set with fchmod so that no umask narrows them: an
    // access ACL just set may have changed them, and may have cleared the
    // set-group-ID bit. A set-ID bit is carried only where the owner and
    // group are the file's, else it would run as someone else.
    mode_t carried_bits = owner_carried ? 07777 : 01777;
    (void)fchmod(to_fd, (st.st_mode & carried_bits) | S_IRUSR | S_IWUSR);
}

}  // namespace tvx::platform
