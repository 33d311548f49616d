// A break request during a preview: every read of the preview is a point
// where the program looks for one, and the preview then ends as a read
// that failed with EINTR, for the run to act on the request. (A binary of
// its own: the request stays recorded for the rest of the process.)
#include <cerrno>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "platform/signals.hpp"
#include "preview_support.hpp"

namespace tvx::preview {
namespace {

// Records a break request once the diff's first bytes have come out.
class breaking_output final : public diff_output {
public:
    void write(std::string_view bytes) override {
        bytes_.append(bytes);
        if (!raised_) std::raise(SIGINT);
        raised_ = true;
    }
    const std::string& bytes() const noexcept { return bytes_; }

private:
    std::string bytes_;
    bool raised_ = false;
};

TEST(DiffBreak, ARequestEndsThePreviewAtTheNextRead) {
    std::string old_bytes;
    for (int i = 0; i < 2000; ++i) old_bytes += "line " + std::to_string(i) + (i % 10 == 0 ? " X\n" : "\n");
    const std::string whole = test::preview_of(old_bytes, {"X", "Y", false}, "f").diff;
    platform::install_break_handler();
    test::memory_file file(old_bytes);
    breaking_output out;
    diff_writer writer({"X", "Y", false}, diff_style::plain, 256);
    EXPECT_EQ(writer.write(file.fd(), "f", out), (diff_result{diff_outcome::read_failed, EINTR}));
    ASSERT_TRUE(platform::break_requested());
    // Some of the diff came out before the request, not all of it.
    EXPECT_LT(out.bytes().size(), whole.size());
    EXPECT_EQ(out.bytes(), whole.substr(0, out.bytes().size()));
    // With the request recorded, the next file is not even read.
    test::string_output next;
    EXPECT_EQ(writer.write(file.fd(), "f", next), (diff_result{diff_outcome::read_failed, EINTR}));
    EXPECT_EQ(next.bytes(), "");
    EXPECT_EQ(next.checks, 0);
}

}  // namespace
}  // namespace tvx::preview
