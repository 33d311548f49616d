// A temporary directory that a test fixture creates and removes, with small
// helpers to make and read its entries, and a scope that works inside it.
// Failures throw, so that GoogleTest reports them wherever they happen.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvx::test {

[[noreturn]] inline void throw_errno(std::string_view what, std::string_view path) {
    int error = errno;
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + std::string(path));
}

class temp_dir {
public:
    temp_dir() : temp_dir(default_base()) {}

    // A temporary directory inside `base`.
    explicit temp_dir(const std::string& base) {
        std::string pattern = base + "/tvx-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) throw_errno("mkdtemp", pattern);
        path_ = buffer.data();
    }

    ~temp_dir() {
        // A test may leave a directory without permissions behind it.
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
            }
        }
        std::filesystem::remove_all(path_, ignored);
    }

    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const noexcept { return path_; }

    // The path of `name` inside the directory.
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

    void write_file(std::string_view name, std::string_view bytes, mode_t mode = 0644) const {
        write_file_at(*this / name, bytes, mode);
    }

    std::string read_file(std::string_view name) const { return read_file_at(*this / name); }

    void make_dir(std::string_view name) const {
        if (mkdir((*this / name).c_str(), 0755) != 0) throw_errno("mkdir", name);
    }

    // The names of the directory's entries, in byte order.
    std::vector<std::string> entries(std::string_view subdir = {}) const {
        std::vector<std::string> names;
        std::string dir = subdir.empty() ? path_ : *this / subdir;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static void write_file_at(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0) throw_errno("open", path);
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                ::close(fd);
                throw_errno("write", path);
            }
            done += static_cast<std::size_t>(n);
        }
        // The mode as asked, whatever the umask.
        if (fchmod(fd, mode) != 0 || ::close(fd) != 0) throw_errno("fchmod/close", path);
    }

    static std::string read_file_at(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw_errno("open", path);
        std::string bytes;
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0) {
                ::close(fd);
                throw_errno("read", path);
            }
            if (n == 0) break;
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return bytes;
    }

private:
    static std::string default_base() {
        const char* base = std::getenv("TMPDIR");
        return base && *base ? base : "/tmp";
    }

    std::string path_;
};

// Works in `dir` for its lifetime and returns to the previous working
// directory afterwards.
class scoped_chdir {
public:
    explicit scoped_chdir(const std::string& dir) : previous_(std::filesystem::current_path()) {
        if (chdir(dir.c_str()) != 0) throw_errno("chdir", dir);
    }
    ~scoped_chdir() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    scoped_chdir(const scoped_chdir&) = delete;
    scoped_chdir& operator=(const scoped_chdir&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace tvx::test
