#include "rewrite/racy_stamps.hpp"

#include <cerrno>
#include <vector>

#include "platform/file_io.hpp"
#include "rewrite/content_digest.hpp"

namespace tvx::rewrite {

bool stamps_may_hide_a_write(const platform::file_version& version, std::int64_t now_s) {
    if (version.modified_ns != 0 || version.changed_ns != 0) return false;
    // A write hides only while the clock is still in the second of the
    // last change. A change two seconds or more before the open cannot be
    // followed by one that hides, however long the file is read, so the
    // look is made from the open: it covers every moment up to the check.
    return version.changed_s >= now_s - 2;
}

int check_bytes_as_read(int dir_fd, const std::string& entry, const platform::file_version& version,
                        std::uint64_t digest) {
    platform::open_result opened = platform::open_for_reading(dir_fd, entry);
    if (opened.error == EINTR) return EINTR;
    if (opened.error != 0 || opened.version != version) return ESTALE;
    content_digest now;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        platform::transferred t = platform::read_some(opened.fd.get(), buffer.data(), buffer.size());
        if (t.error == EINTR) return EINTR;
        if (t.error != 0) return ESTALE;
        if (t.bytes == 0) break;
        now.add({buffer.data(), t.bytes});
    }
    return now.value() == digest ? 0 : ESTALE;
}

}  // namespace tvx::rewrite
