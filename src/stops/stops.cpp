#include "stops/stops.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "console/console.hpp"
#include "console/shown.hpp"
#include "platform/signals.hpp"
#include "stops/cleanup.hpp"
#include "stops/exit_status.hpp"
#include "stops/run_end.hpp"
#include "stops/summary.hpp"

namespace tvx::stops {
namespace {

using console::shown;

// The steps that follow a stop's message. A sequence ends at the first
// `done`.
enum class step {
    done,
    close_files,
    delete_work_file,
    note_unchanged,
    note_disk_space,
    note_newer_kept,
    print_summary,
};

// The names a line shows after the system's text, in order.
enum class named { none, orig_name, work_name, backup_name, subject };

struct line {
    const char* format = nullptr;  // "%s" for the system's text, then one "%s" a name
    std::array<named, 2> names{};
    // The name comes first and the system's text last.
    bool error_last = false;
};

struct sequence {
    stop which;
    line message;
    std::array<step, 6> steps{};
};

// A write-out that failed, with or without the disk notice.
constexpr const char* writing_out = "\n\nERROR: << %s >> while writing out work file %s.\n";

// Every stop, with its message and its steps in the order they run. They
// differ on purpose: which notices follow, in which order, and whether the
// streams are closed (the commit's stops come before the close, which
// waits until the swap and its checks are done) or the work file deleted.
constexpr sequence stops[] = {
    {stop::open_file,
     {"\n\nERROR: << %s >> while getting file handle for %s.\n\n", {named::orig_name}},
     {step::print_summary}},
    {stop::open_work_file,
     {"\n\nERROR: << %s >> while getting file handle for work file %s.\nAborting!\n", {named::work_name}},
     {step::print_summary}},
    {stop::plain_write,
     {"\n\nERROR: << %s >> on regular 'putc' function in main\n"},
     {step::close_files, step::delete_work_file, step::note_unchanged, step::note_disk_space, step::print_summary}},
    {stop::write_after_hold,
     {"\n\nERROR: << %s >> on 'putc' function after 'hold string' output in main\n\n"},
     {step::close_files, step::delete_work_file, step::note_disk_space, step::print_summary}},
    {stop::held_at_end,
     {"\n\nERROR: << %s >> on 'putc' function \"ungotten\" character\n\n"},
     {step::close_files, step::delete_work_file, step::note_disk_space, step::print_summary}},
    {stop::put_a_string,
     {"\n\nERROR: << %s >> in 'put_a_string' routine.\n"},
     {step::close_files, step::delete_work_file, step::note_disk_space, step::note_unchanged, step::print_summary}},
    {stop::read,
     {"\n\nERROR: << %s >> while reading file %s.\n", {named::orig_name}},
     {step::close_files, step::delete_work_file, step::note_unchanged, step::print_summary}},
    {stop::close_streams,
     {"\n\nERROR: << %s >> closing all open streams in 'close_files()'.\n\nAborting\n"},
     {}},
    {stop::write_out,
     {writing_out, {named::work_name}},
     {step::close_files, step::delete_work_file, step::note_unchanged, step::note_disk_space, step::print_summary}},
    {stop::write_out_attribute,
     {writing_out, {named::work_name}},
     {step::close_files, step::delete_work_file, step::note_unchanged, step::print_summary}},
    {stop::backup_rename,
     {"\n\nERROR: << %s >> renaming the original file to the backup temp name: %s.\n\n", {named::backup_name}},
     {step::delete_work_file, step::note_unchanged, step::print_summary}},
    {stop::old_contents_delete,
     {"\n\nERROR: << %s >> deleting original backup file: %s.\n\n", {named::work_name}},
     {step::print_summary}},
    {stop::newer_kept,
     {"\n\nERROR: << %s >> restoring saved original file: %s.\n\n", {named::orig_name}},
     {step::note_newer_kept, step::print_summary}},
};

// The swap that failed, with or without the disk notice.
constexpr const char* re_naming = "\n\nERROR: << %s >> while re-naming work file: %s to original file name: %s.\n\n";

struct going_on {
    goes_on which;
    line message;
    std::array<step, 6> steps{};
};

// The failures after which the run goes on with the next file.
constexpr going_on failures_going_on[] = {
    {goes_on::work_rename,
     {re_naming, {named::work_name, named::orig_name}},
     {step::delete_work_file, step::note_unchanged}},
    {goes_on::work_rename_full_disk,
     {re_naming, {named::work_name, named::orig_name}},
     {step::delete_work_file, step::note_unchanged, step::note_disk_space}},
    {goes_on::directory_sync,
     {"\n\nERROR: << %s >> while syncing directory %s.\n", {named::subject}},
     {}},
    {goes_on::directory_unreadable,
     {"\nCannot search directory %s: %s.\n", {named::subject}, true},
     {}},
};

const char* text_of(const scene& s, named which, const std::string& subject) {
    switch (which) {
    case named::orig_name: return s.names.orig_name.c_str();
    case named::work_name: return s.names.work_name.c_str();
    case named::backup_name: return s.names.backup_name.c_str();
    case named::subject: return subject.c_str();
    case named::none: break;
    }
    return "";
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void print(scene& s, const line& l, int error, const std::string& subject = {}) {
    // The formats are the table's literals; each takes the system's text
    // and at most two names, and ignores a name it does not show.
    if (l.error_last) {
        s.out.say_failure(l.format, shown(text_of(s, l.names[0], subject)).c_str(), std::strerror(error));
    } else {
        s.out.say_failure(l.format, std::strerror(error), shown(text_of(s, l.names[0], subject)).c_str(),
                  shown(text_of(s, l.names[1], subject)).c_str());
    }
}
#pragma GCC diagnostic pop

// The steps of a sequence, in order. Each line is a point where the
// program looks for a break request (act_on_break_within).
void run_steps(scene& s, const std::array<step, 6>& steps) {
    for (step st : steps) {
        switch (st) {
        case step::done: return;
        case step::close_files: close_files(s, rewrite::pending::drop); break;
        case step::delete_work_file: delete_work_file(s); break;
        case step::note_unchanged: note_unchanged(s); break;
        case step::note_disk_space: note_disk_space(s); break;
        case step::note_newer_kept:
            // Nothing was deleted: the user must learn where the file that
            // took the name during the commit is now.
            s.out.say_failure("\nThe newer file that took the name %s is kept as %s.\n", shown(s.names.orig_name).c_str(),
                      shown(s.names.work_name).c_str());
            act_on_break_within(s);
            break;
        case step::print_summary:
            sync_directories(s);
            print_summary(s.out, s.args, s.counts);
            act_on_break_within(s);
            break;
        }
    }
}

// The stops without a summary sync them at their end.
[[noreturn]] void end_run(scene& s) {
    sync_directories(s);
    std::exit(end_status(s.out, s.failure_status, s.failure_status));
}

}  // namespace

void sync_directories(scene& s) {
    if (s.syncs == nullptr) return;
    for (std::optional<rewrite::sync_failure> failure; s.syncs->sync_next(failure);) {
        if (failure) {
            report_and_go_on(s, goes_on::directory_sync, failure->error, failure->shown);
            act_on_break_within(s);
        }
    }
}

void act_on_break_within(scene& s) {
    if (s.breaking || !platform::break_can_be_acted_on()) return;
    run_break_sequence(s, platform::requested_break_signal());
}

void stop_run(scene& s, stop which, int error) {
    for (const sequence& seq : stops) {
        if (seq.which != which) continue;
        print(s, seq.message, error);
        act_on_break_within(s);
        run_steps(s, seq.steps);
        break;
    }
    end_run(s);
}

bool concerns_one_file(stop which) {
    switch (which) {
    case stop::open_file:
    case stop::open_work_file:
    case stop::plain_write:
    case stop::write_after_hold:
    case stop::held_at_end:
    case stop::put_a_string:
    case stop::read:
    case stop::write_out:
    case stop::write_out_attribute:
    case stop::backup_rename: return true;
    case stop::close_streams:
    case stop::old_contents_delete:
    case stop::newer_kept: break;
    }
    return false;
}

void report_and_keep_going(scene& s, stop which, int error) {
    for (const sequence& seq : stops) {
        if (seq.which != which) continue;
        print(s, seq.message, error);
        act_on_break_within(s);
        // The file in process behind a waiting file that failed goes on.
        scene own = s;
        own.also_open = nullptr;
        close_files(own, rewrite::pending::drop);
        // A file without a work file yet has nothing to remove, and nothing
        // is said of it.
        if (s.file != nullptr && s.file->state() != rewrite::work_state::none) delete_work_file(s);
        note_unchanged(s);
        if (std::find(seq.steps.begin(), seq.steps.end(), step::note_disk_space) != seq.steps.end()) {
            note_disk_space(s);
        }
        break;
    }
    s.failure_noted = true;
}

void report_and_go_on(scene& s, goes_on which, int error, const std::string& subject) {
    for (const going_on& g : failures_going_on) {
        if (g.which != which) continue;
        print(s, g.message, error, subject);
        run_steps(s, g.steps);
    }
    s.failure_noted = true;
}

void stop_bad_hex(scene& s, decode::bad_hex bad) {
    // The characters as typed, escaped on a terminal like any argument.
    console::shown_char first(bad.first), second(bad.second);
    s.out.say_failure("\n\nBAD HEX VALUE ENTERED -->  %s%c%s%c\n\nSyntax example: tvx '\\x5e' A MYFILE.TXT\n\n"
              " This changes hex 5E to an ASCII 'A' in the file MYFILE.TXT.\n"
              " You may mix ASCII characters with hex values but be sure to\n"
              " use the \\x## syntax where ## is the hex number.\n",
              first.lead(), first.last(), second.lead(), second.last());
    act_on_break_within(s);
    end_run(s);
}

void stop_empty_target(scene& s) {
    s.out.say_failure("\n\nEMPTY TARGET STRING: there is nothing to search for.\n");
    act_on_break_within(s);
    end_run(s);
}

}  // namespace tvx::stops
