#include "driver/run.hpp"

#include <string_view>

#include "abort/stops.hpp"
#include "abort/user_break.hpp"
#include "decode/decode_arg.hpp"
#include "driver/help_screen.hpp"
#include "driver/run_state.hpp"
#include "driver/summary.hpp"
#include "files/file_names.hpp"
#include "files/pattern_search.hpp"
#include "files/rewrite_file.hpp"
#include "platform/console.hpp"
#include "platform/signals.hpp"

namespace tvx {
namespace {

using platform::say;

std::string decode_or_stop(const char* arg) {
    decode::decoded d = decode::decode_arg(arg);
    if (d.bad) abort::stop_bad_hex(*d.bad);
    return std::move(d.bytes);
}

// The replacement argument as typed is the single Ctrl-D character.
bool selects_delete_mode(std::string_view replacement_arg) { return replacement_arg == "\x04"; }

void process_pattern(const engine::replacement_rule& base_rule) {
    char* filespec = driver::run.saved_argv[driver::run.pattern_index];
    if (!files::start_pattern_search(filespec)) {
        say("\nNo matching file(s) found for file pattern < %s >.\n\n", filespec);
        return;
    }
    say("\nProcessing file pattern < %s >.", filespec);
    if (selects_delete_mode(driver::run.replacement_arg())) driver::run.delete_mode = true;
    engine::replacement_rule rule = base_rule;
    rule.delete_mode = driver::run.delete_mode;
    do {
        files::build_file_names();
        files::rewrite_file(rule);
    } while (files::find_next_file());
    driver::print_summary();
    files::clear_pattern_names();
}

}  // namespace

int run(int argc, char** argv) {
    auto& state = driver::run;
    state.saved_argc = argc;
    state.saved_argv = argv;
    platform::install_break_handler(abort::on_user_break);

    state.buffer_size = driver::buffer_size_for(driver::largest_free_block);
    state.in_buffer.assign(state.buffer_size, 0);
    state.out_buffer.assign(state.buffer_size, 0);

    if (argc < 4) driver::show_help_screen();

    std::string old_string = decode_or_stop(argv[1]);
    std::string new_string = decode_or_stop(argv[2]);
    if (old_string.empty()) abort::stop_empty_target();

    engine::replacement_rule rule{old_string, new_string, false};
    for (state.pattern_index = 3; state.pattern_index < argc; ++state.pattern_index) {
        process_pattern(rule);
    }
    return state.failure_noted ? 1 : 0;
}

}  // namespace tvx
