#include "platform/stream_registry.hpp"

#include <algorithm>
#include <array>

namespace tvx::platform {
namespace {

// The file in process and its work file; room for a few more.
std::array<stream*, 4> open_streams{};

}  // namespace

void stream::register_open() {
    auto slot = std::find(open_streams.begin(), open_streams.end(), nullptr);
    if (slot != open_streams.end()) *slot = this;
}

void stream::register_closed() {
    std::replace(open_streams.begin(), open_streams.end(), this, static_cast<stream*>(nullptr));
}

int close_all_streams(pending what) {
    int first_error = 0;
    for (stream* s : open_streams) {
        if (s == nullptr) continue;
        int error = s->close(what);
        if (first_error == 0) first_error = error;
    }
    return first_error;
}

}  // namespace tvx::platform
