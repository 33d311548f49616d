#include "driver/run_state.hpp"

namespace tvx::driver {

run_state run;

}  // namespace tvx::driver
