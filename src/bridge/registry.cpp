/*
 * Looks up commands and turns their outcome into replies. Dispatcher finds the name in the
 * CommandRegistry, lets the binder decode arguments through an ArgReader into an Operation, then
 * runs it inline or on the WorkerPool; each return path calls done once, and run_guarded turns
 * exceptions from the operation into failure replies.
 */
#include "bridge/registry.hpp"

#include <exception>
#include <future>

namespace veltora::bridge {
namespace {

Reply run_guarded(const Operation& operation, std::string_view crash_prefix) {
    try {
        // Keeps an exception from leaving the dispatcher or a pool thread.
        return Reply::from(operation());
    } catch (const std::exception& e) {
        return Reply::failure(std::string(crash_prefix) + e.what());
    } catch (...) {
        return Reply::failure(std::string(crash_prefix) + "unknown exception");
    }
}

}  // namespace

Reply Reply::from(Result<Json> result) {
    return result.ok() ? success(std::move(result).value()) : failure(result.error());
}

Json Reply::envelope() const {
    Json out = Json::object();
    out["ok"] = ok;
    if (ok) {
        out["value"] = value;
    } else {
        out["error"] = error;
    }
    return out;
}

void CommandRegistry::add(std::string name, RunOn run_on, Binder bind) {
    m_commands.insert_or_assign(std::move(name), Command{run_on, std::move(bind)});
}

const CommandRegistry::Command* CommandRegistry::find(std::string_view name) const {
    // The std::less<> comparator lets a string_view search the map without building a std::string.
    auto it = m_commands.find(name);
    return it == m_commands.end() ? nullptr : &it->second;
}

void Dispatcher::dispatch(std::string_view name, const Json& args, std::function<void(Reply)> done) {
    const CommandRegistry::Command* command = m_registry.find(name);
    if (!command) {
        done(Reply::failure("Command " + std::string(name) + " not found."));
        return;
    }
    ArgReader reader(name, args);
    Operation operation;
    try {
        operation = command->bind(reader);
    } catch (const std::exception& e) {
        done(Reply::failure("Command " + std::string(name) + ": " + e.what()));
        return;
    }
    // Checked after binding, so a reader fault wins and the returned operation is dropped unrun.
    if (reader.failed()) {
        done(Reply::failure(reader.error()));
        return;
    }
    if (command->run_on == RunOn::sync) {
        // A sync command has no run time behind it; a throw is still reported, not fatal.
        done(run_guarded(operation, "Command failed: "));
        return;
    }
    m_pool.submit([operation = std::move(operation), done = std::move(done)] {
        done(run_guarded(operation, "Background task crashed: "));
    });
}

Reply Dispatcher::dispatch_and_wait(std::string_view name, const Json& args) {
    std::promise<Reply> promise;
    auto answer = promise.get_future();
    // The reference capture holds because get() blocks until set_value has run, whether done fires
    // inline or on a pool thread.
    dispatch(name, args, [&promise](Reply reply) { promise.set_value(std::move(reply)); });
    return answer.get();
}

}  // namespace veltora::bridge
