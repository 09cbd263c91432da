// The loopback HTTP transport of `veltora-devhost serve`: the embedded page, commands as
// `POST /ipc/<command>` and events as Server-Sent Events, for a browser on this machine.
// The command table includes elevated commands, so every request must name this host
// exactly (no DNS rebinding), come from no foreign page, and carry the start's token to
// reach a command or the event stream.
#pragma once

#include "bridge/events.hpp"
#include "bridge/registry.hpp"
#include "core/result.hpp"
#include "shell/assets.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace veltora::shell {

inline constexpr std::string_view kTokenHeader = "X-Veltora-Token";

class LoopbackHost {
public:
    LoopbackHost(const AssetTable& page, const ContentPolicy& policy, const bridge::CommandRegistry& registry,
                 bridge::WorkerPool& pool, bridge::EventBus& events, std::string token);
    ~LoopbackHost();  // stops, and waits for serve() to return on its thread
    LoopbackHost(const LoopbackHost&) = delete;
    LoopbackHost& operator=(const LoopbackHost&) = delete;

    // Binds 127.0.0.1:<port>, any free port for 0; returns the bound port.
    Result<std::uint16_t> bind(std::uint16_t port);
    // Answers requests until stop(); returns at once when stop() came first.
    void serve();
    // From any thread: ends the open event streams and makes serve() return.
    void stop();

    // "http://127.0.0.1:<port>/#token=<token>": the address a browser opens.
    std::string address() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A fresh token for one start: 32 random bytes as 64 hex digits.
Result<std::string> make_access_token();

// A token handed in from outside must pass through a URL fragment and a query unchanged.
Status check_access_token(std::string_view token);

}  // namespace veltora::shell
