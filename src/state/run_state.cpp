#include "state/run_state.hpp"

namespace tvx::state {

run_state current;

}  // namespace tvx::state
