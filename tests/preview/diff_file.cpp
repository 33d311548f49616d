// The preview of one file, from the command line, for measuring and for
// trying out: diff_file [--terminal] [--delete] [--buffer=N] TARGET
// REPLACEMENT FILE writes the diff to standard output, the strings taken
// as their bytes. Exits as `diff` does: 0 unchanged, 1 changed, 2 trouble.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "preview/diff_writer.hpp"

namespace {

// write() returns nothing, so a failed write is only noted in `failed`, which main reads once the
// diff is done and turns into exit status 2.
class standard_output final : public tvx::preview::diff_output {
public:
    void write(std::string_view bytes) override {
        // The system may take fewer bytes than offered: if it takes 4 of 10, the view moves on by
        // 4 and the loop offers the other 6.
        while (!bytes.empty()) {
            ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            // A result of 0 counts as a failure too, as retrying it could loop without end.
            if (n <= 0) {
                failed = true;
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Stays true once set, even if a later write succeeds.
    bool failed = false;
};

int usage() {
    std::fputs("usage: diff_file [--terminal] [--delete] [--buffer=N] TARGET REPLACEMENT FILE\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tvx::preview;
    diff_style style = diff_style::plain;
    bool delete_mode = false;
    std::size_t buffer_size = diff_writer::default_buffer_size;
    int arg = 1;
    // Options stop at the first argument without the prefix. For `--delete X Y f`, arg ends at 2
    // and argc is 5, which leaves the three operands.
    for (; arg < argc && std::string_view(argv[arg]).starts_with("--"); ++arg) {
        std::string_view option = argv[arg];
        if (option == "--terminal") {
            style = diff_style::terminal;
        } else if (option == "--delete") {
            delete_mode = true;
        } else if (option.starts_with("--buffer=")) {
            // The 9 skips `--buffer=`. Text without leading digits converts to 0, so
            // `--buffer=abc` is refused just as `--buffer=0` is.
            buffer_size = std::strtoull(argv[arg] + 9, nullptr, 10);
            if (buffer_size == 0) return usage();
        } else {
            return usage();
        }
    }
    // The target may not be empty, but the replacement may.
    if (argc - arg != 3 || argv[arg][0] == '\0') return usage();
    const tvx::engine::replacement_rule rule{argv[arg], argv[arg + 1], delete_mode};
    const char* name = argv[arg + 2];
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "diff_file: %s: %s\n", name, std::strerror(errno));
        return 2;
    }
    diff_writer writer(rule, style, buffer_size);
    standard_output out;
    diff_result result = writer.write(fd, name, out);
    ::close(fd);
    switch (result.outcome) {
    // Lost output outranks the diff's own result, so a caller never takes a cut-off diff for a
    // complete one.
    case diff_outcome::unchanged: return out.failed ? 2 : 0;
    case diff_outcome::changed:
    // A binary outcome shares the exit status of a changed file.
    case diff_outcome::binary: return out.failed ? 2 : 1;
    case diff_outcome::refused:
    case diff_outcome::read_failed:
        std::fprintf(stderr, "diff_file: %s: %s\n", name, std::strerror(result.error));
        return 2;
    // Has a fixed text of its own instead of one made from result.error.
    case diff_outcome::changed_while_read:
        std::fprintf(stderr, "diff_file: %s: changed while read\n", name);
        return 2;
    }
    // Each case above returns, so only a value outside them gets here.
    return 2;
}
