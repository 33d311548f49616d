#include "driver/options.hpp"

#include <string_view>

namespace tvx::driver {
namespace {

constexpr unsigned most_jobs = 256;

// The value of `--jobs=N`: a number from 1 to most_jobs, digits only.
std::optional<unsigned> jobs_value(std::string_view text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > most_jobs) return std::nullopt;
    return value;
}

std::string mistake(std::string_view typed, std::string_view what) {
    return "tvx: " + std::string(typed) + ": " + std::string(what) + "\n";
}

}  // namespace

options_read read_options(int argc, char** argv) {
    options_read read;
    bool diff_given = false, keep_going_given = false;
    int at = 1;
    for (; at < argc; ++at) {
        std::string_view arg(argv[at]);
        if (arg == "--") {
            ++at;
            break;
        }
        if (!arg.starts_with("--")) break;
        bool* given = nullptr;
        if (arg == "--diff") {
            given = &diff_given;
            read.options.diff = true;
        } else if (arg == "--keep-going") {
            given = &keep_going_given;
            read.options.keep_going = true;
        } else if (arg == "--jobs" || arg.starts_with("--jobs=")) {
            if (read.options.jobs) {
                read.mistake = mistake(arg, "given twice");
                return read;
            }
            std::optional<unsigned> jobs =
                arg.size() > 7 ? jobs_value(arg.substr(7)) : std::nullopt;
            if (!jobs) {
                read.mistake = mistake(arg, "needs a number from 1 to 256");
                return read;
            }
            read.options.jobs = jobs;
            continue;
        } else {
            read.mistake = mistake(arg, "unknown option (a target that begins with -- goes after --)");
            return read;
        }
        if (*given) {
            read.mistake = mistake(arg, "given twice");
            return read;
        }
        *given = true;
    }
    read.operands_at = at;
    return read;
}

}  // namespace tvx::driver
