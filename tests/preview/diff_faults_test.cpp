// The preview's reads for real, in the command-line driver with the fault
// shim preloaded: reads that come back short change nothing, and a read
// that fails, whichever of the preview's passes makes it, ends the file's
// preview with the error, after the first part of the diff at most.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_tool.hpp"
#include "support/temp_dir.hpp"

namespace tvx::preview {
namespace {

using test::run_tool;
using test::temp_dir;
using test::tool_errors;
using test::tool_result;

std::vector<std::string> shim_env(const std::string& rules) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string();
    return {"LD_PRELOAD=" TVX_FAULT_SHIM, "TVX_SHIM_RULES=" + rules,
            "ASAN_OPTIONS=" + asan_options + "verify_asan_link_order=0"};
}

// Hunks apart and together, long lines, an edit that moves down, a last
// line without a line feed: every pass of the preview reads here, with
// buffers small enough that each reads many times.
std::string sample() {
    std::string bytes;
    for (int i = 0; i < 40; ++i) bytes += "line " + std::to_string(i) + (i % 9 == 0 ? " X;\n" : "\n");
    bytes += std::string(300, 'a') + " X " + std::string(300, 'b') + "\n\n\nX;";
    return bytes;
}

tool_result preview(const temp_dir& dir, const std::vector<std::string>& env) {
    return run_tool({TVX_DIFF_FILE, "--buffer=16", "X;", "Y;\n", "file.txt"}, dir.path(), env, tool_errors::captured);
}

TEST(DiffFaults, ShortReadsChangeNothing) {
    temp_dir dir;
    dir.write_file("file.txt", sample());
    const tool_result plain = preview(dir, {});
    ASSERT_EQ(plain.status, 1);
    const tool_result shortened = preview(dir, shim_env("pread:1+:short:file.txt"));
    EXPECT_EQ(shortened.status, 1);
    EXPECT_EQ(shortened.output, plain.output);
}

TEST(DiffFaults, EveryFailedReadEndsThePreview) {
    temp_dir dir;
    dir.write_file("file.txt", sample());
    const tool_result whole = preview(dir, {});
    ASSERT_EQ(whole.status, 1);
    int failed_reads = 0;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("read " + std::to_string(nth));
        const tool_result r = preview(dir, shim_env("pread:" + std::to_string(nth) + ":EIO:file.txt"));
        if (r.status == 1) {
            // Past the last read: the preview as without the shim.
            EXPECT_EQ(r.output, whole.output);
            break;
        }
        ++failed_reads;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errors, "diff_file: file.txt: Input/output error\n");
        EXPECT_EQ(r.output, whole.output.substr(0, r.output.size()));
        if (::testing::Test::HasFailure() || nth > 100'000) break;
    }
    // The old first bytes, the new ones, the search, and per hunk its pass,
    // its lines read again and its added lines made again.
    EXPECT_GT(failed_reads, 100);
}

}  // namespace
}  // namespace tvx::preview
