// What the commands need from the host: where events go, how children start, which clock.
#pragma once

#include "bridge/events.hpp"
#include "core/time.hpp"
#include "platform/process.hpp"

namespace veltora::shell {

struct AppContext {
    bridge::EventSink& events;
    platform::ProcessRunner& processes;
    const Clock& clock;
};

}  // namespace veltora::shell
