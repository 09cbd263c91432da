// The command table and its dispatcher: transports hand in a name and a JSON argument
// object and receive one envelope, {"ok":true,"value":…} or {"ok":false,"error":"…"}.
#pragma once

#include "bridge/args.hpp"
#include "bridge/worker_pool.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace veltora::bridge {

enum class RunOn { sync, worker };

// A command with its arguments already decoded, ready to run.
using Operation = std::function<Result<Json>()>;
// Decodes the arguments through the reader and returns the operation. When the reader
// has failed the operation is discarded without running.
using Binder = std::function<Operation(ArgReader&)>;

struct Reply {
    bool ok = false;
    Json value;
    std::string error;

    static Reply success(Json value) { return {true, std::move(value), {}}; }
    static Reply failure(std::string error) { return {false, nullptr, std::move(error)}; }
    static Reply from(Result<Json> result);
    Json envelope() const;
};

class CommandRegistry {
public:
    struct Command {
        RunOn run_on;
        Binder bind;
    };

    void add(std::string name, RunOn run_on, Binder bind);
    const Command* find(std::string_view name) const;

private:
    std::map<std::string, Command, std::less<>> m_commands;
};

class Dispatcher {
public:
    Dispatcher(const CommandRegistry& registry, WorkerPool& pool) : m_registry(registry), m_pool(pool) {}

    // Sync commands answer on the calling thread before this returns; worker commands
    // answer later from a pool thread. `done` is called exactly once.
    void dispatch(std::string_view name, const Json& args, std::function<void(Reply)> done);
    Reply dispatch_and_wait(std::string_view name, const Json& args);

private:
    const CommandRegistry& m_registry;
    WorkerPool& m_pool;
};

}  // namespace veltora::bridge
