// What a changed file keeps of itself, made for real: the access ACL it
// had and no other (a directory's default ACL gives every new file one,
// which would grant someone more than the file did), its set-ID bits when
// its non-root owner edits it, and a file capability when root does.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

// A POSIX ACL as the kernel stores it in system.posix_acl_*: a version,
// then (tag, permissions, id) for each entry, in tag order.
struct acl_entry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id = 0xFFFFFFFF;  // none, for the entries without a qualifier
};
enum : std::uint16_t { user_obj = 0x01, user = 0x02, group_obj = 0x04, mask = 0x10, other = 0x20 };

std::string acl_bytes(const std::vector<acl_entry>& entries) {
    std::string bytes;
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    for (const acl_entry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return bytes;
}

// Every new file of the directory gets an access ACL that lets nobody
// read and write it.
const std::string default_acl =
    acl_bytes({{user_obj, 7}, {user, 7, nobody}, {group_obj, 5}, {mask, 7}, {other, 5}});
// A file's own ACL: nobody may read it.
const std::string file_acl = acl_bytes({{user_obj, 6}, {user, 4, nobody}, {group_obj, 4}, {mask, 4}, {other, 0}});
// security.capability, revision 2: cap_net_bind_service permitted and
// effective.
const std::string capability = std::string("\x01\x00\x00\x02\x00\x04\x00\x00", 8) + std::string(12, '\0');

std::string set_attribute(const std::filesystem::path& path, const char* name, const std::string& value) {
    if (::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0) return "";
    return std::string("this filesystem refuses ") + name + " on " + path.filename().string() + ": " +
           std::strerror(errno);
}

std::string own(const std::filesystem::path& path, uid_t uid, gid_t gid, std::optional<mode_t> mode = {}) {
    if (::chown(path.c_str(), uid, gid) != 0) return "chown " + path.string() + ": " + std::strerror(errno);
    // A change of owner clears the set-ID bits: they are set after it.
    if (mode && ::chmod(path.c_str(), *mode) != 0) return "chmod " + path.string() + ": " + std::strerror(errno);
    return "";
}

struct attribute_row {
    std::string name{};
    std::vector<e2e::entry> files_before{};
    // Sets what the entry table cannot; returns why it could not, or "".
    std::function<std::string(const std::filesystem::path&)> prepare{};
    // tvx as nobody, through setpriv.
    bool as_nobody = false;
    std::vector<std::string> args{};
    std::string expected_stdout{};
    std::vector<e2e::entry> files_after{};  // with the modes they must have
    // Files whose extended attributes must be exactly those they had.
    std::vector<std::string> same_attributes{};
    // Files that must have no extended attribute at all.
    std::vector<std::string> no_attributes{};
    // Files that must belong to nobody afterwards.
    std::vector<std::string> owned_by_nobody{};
};

void PrintTo(const attribute_row& row, std::ostream* os) { *os << row.name; }

const attribute_row rows[] = {
    {.name = "DefaultAclOfTheDirectory",
     .files_before = {{.name = "d", .kind = e2e::entry_kind::directory},
                      {.name = "d/a.txt", .bytes = "xax", .mode = 0640},
                      {.name = "d/b.txt", .bytes = "xax", .mode = 0640}},
     .prepare =
         [](const std::filesystem::path& dir) {
             // After the files are made, so that only the work files get
             // an ACL from it.
             std::string refused = set_attribute(dir / "d/b.txt", "system.posix_acl_access", file_acl);
             if (refused.empty()) refused = set_attribute(dir / "d", "system.posix_acl_default", default_acl);
             return refused;
         },
     .args = {"a", "b", "d/*.txt"},
     .expected_stdout = "\nProcessing file pattern < D/*.TXT >."
                        "\nReplacing << a >> with << b >> in << d/a.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << d/b.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < D/*.TXT >.\n",
     .files_after = {{.name = "d", .kind = e2e::entry_kind::directory},
                     {.name = "d/a.txt", .bytes = "xbx", .mode = 0640},
                     {.name = "d/b.txt", .bytes = "xbx", .mode = 0640}},
     .same_attributes = {"d/b.txt"},
     .no_attributes = {"d/a.txt"}},
    {.name = "SetIdBitsAsTheOwner",
     .files_before = {{.name = "n", .kind = e2e::entry_kind::directory},
                      {.name = "n/s.bin", .bytes = "xax"},
                      {.name = "n/u.bin", .bytes = "xax"}},
     .prepare =
         [](const std::filesystem::path& dir) {
             // nobody's directory, in the run's directory that nobody may
             // enter.
             ::chmod(dir.c_str(), 0755);
             std::string failed = own(dir / "n", nobody, nogroup);
             if (failed.empty()) failed = own(dir / "n/s.bin", nobody, nogroup, 06755);
             if (failed.empty()) failed = own(dir / "n/u.bin", nobody, nogroup, 04711);
             return failed;
         },
     .as_nobody = true,
     .args = {"a", "b", "n/*.bin"},
     .expected_stdout = "\nProcessing file pattern < N/*.BIN >."
                        "\nReplacing << a >> with << b >> in << n/s.bin >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << n/u.bin >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < N/*.BIN >.\n",
     .files_after = {{.name = "n", .kind = e2e::entry_kind::directory},
                     {.name = "n/s.bin", .bytes = "xbx", .mode = 06755},
                     {.name = "n/u.bin", .bytes = "xbx", .mode = 04711}},
     .owned_by_nobody = {"n/s.bin", "n/u.bin"}},
    {.name = "FileCapabilityAndSetGroupIdAsRoot",
     .files_before = {{.name = "cap.bin", .bytes = "xax", .mode = 0755},
                      {.name = "sgid.bin", .bytes = "xax", .mode = 02755}},
     .prepare = [](const std::filesystem::path& dir) { return set_attribute(dir / "cap.bin", "security.capability",
                                                                            capability); },
     .args = {"a", "b", "*.bin"},
     .expected_stdout = "\nProcessing file pattern < *.BIN >."
                        "\nReplacing << a >> with << b >> in << cap.bin >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << sgid.bin >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < *.BIN >.\n",
     .files_after = {{.name = "cap.bin", .bytes = "xbx", .mode = 0755},
                     {.name = "sgid.bin", .bytes = "xbx", .mode = 02755}},
     .same_attributes = {"cap.bin"}},
};

class CarriedAttributes : public testing::TestWithParam<attribute_row> {};

TEST_P(CarriedAttributes, TheFileKeepsExactlyItsOwn) {
    const attribute_row& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "these files are made for other users and with capabilities: needs root";
    std::vector<std::string> launcher;
    if (c.as_nobody) {
        if (auto why = missing_tool("setpriv")) GTEST_SKIP() << *why;
        // The runs' directories are made there.
        if (auto why = nobody_cannot_reach(std::filesystem::temp_directory_path())) GTEST_SKIP() << *why;
        launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    std::string refused;
    e2e::run_result result;
    e2e::check_row(
        {
            .name = c.name,
            .files_before = c.files_before,
            .args = c.args,
            .stdin_from = e2e::stdin_source::dev_null,
            .launcher = launcher,
            .prepare = [&](const std::filesystem::path& dir) { refused = c.prepare(dir); },
            .expected_stdout = c.expected_stdout,
            .expected_exit = e2e::exits_with(0),
            .files_after = c.files_after,
        },
        &result);
    if (!refused.empty()) GTEST_SKIP() << refused;
    if (IsSkipped() || HasFatalFailure()) return;
    for (const std::string& name : c.same_attributes) {
        const e2e::listed_entry* before = result.before_entry(name);
        const e2e::listed_entry* after = result.after_entry(name);
        ASSERT_TRUE(before != nullptr && after != nullptr) << name;
        EXPECT_FALSE(before->xattrs.empty()) << name << " had no extended attribute to keep";
        EXPECT_EQ(after->xattrs, before->xattrs) << "extended attributes of " << name;
    }
    for (const std::string& name : c.no_attributes) {
        const e2e::listed_entry* after = result.after_entry(name);
        ASSERT_NE(after, nullptr) << name;
        for (const auto& [key, value] : after->xattrs) ADD_FAILURE() << name << " has " << key << " it did not have";
    }
    for (const std::string& name : c.owned_by_nobody) {
        const e2e::listed_entry* after = result.after_entry(name);
        ASSERT_NE(after, nullptr) << name;
        EXPECT_EQ(after->st.st_uid, nobody) << "owner of " << name;
        EXPECT_EQ(after->st.st_gid, nogroup) << "group of " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CarriedAttributes, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<attribute_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tvx::faults
