#include "stops/run_end.hpp"

#include <cstring>

#include "console/console.hpp"

namespace tvx::stops {

void tell_lost_output(console::console& out) {
    if (out.output_error() == 0) return;
    out.say_on_standard_error("tvx: error writing standard output: %s\n", std::strerror(out.output_error()));
}

exit_status end_status(console::console& out, exit_status status) {
    tell_lost_output(out);
    return out.output_error() != 0 ? failure : status;
}

}  // namespace tvx::stops
