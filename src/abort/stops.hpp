// Every stop of the run: its message, then its fixed sequence of clean-up
// steps, notices and the summary, and exit status 1. None returns.
#pragma once

#include "decode/decode_arg.hpp"

namespace tvx::abort {

// Decoding.
[[noreturn]] void stop_bad_hex(decode::bad_hex bad);
[[noreturn]] void stop_empty_target();

// Opening the file in process and its work file.
[[noreturn]] void stop_open_file(int error);
[[noreturn]] void stop_open_work_file(int error);

// The engine's writes, and a read that failed before the end of the file.
[[noreturn]] void stop_plain_write(int error);
[[noreturn]] void stop_write_after_hold(int error);
[[noreturn]] void stop_held_at_end(int error);
[[noreturn]] void stop_put_a_string(int error);
[[noreturn]] void stop_read(int error);

// The commit.
[[noreturn]] void stop_write_out(int error);
[[noreturn]] void stop_backup_rename(int error);
[[noreturn]] void stop_restore(int error);
[[noreturn]] void stop_backup_delete(int error);

}  // namespace tvx::abort
