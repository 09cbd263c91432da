/*
 * Registers the system commands on a registry: metrics, restore points, boot id, restart and the
 * secret store. Each command's outer lambda reads its arguments from the ArgReader and returns an
 * operation that captures them by value. Worker-run commands share services through shared
 * pointers. Sync commands hold references to the probe, restarter or secret store, so those
 * objects must outlive the registered commands.
 */
#include "system/commands.hpp"

#include "system/boot_id.hpp"
#include "system/metrics.hpp"
#include "system/restore_points.hpp"
#include "system/secrets.hpp"

#include <memory>

namespace veltora::system {
namespace {

using bridge::ArgReader;
using bridge::Operation;
using bridge::RunOn;

// Maps a status to JSON null on success, or to an error carrying the same message.
Result<Json> null_or_error(const Status& status) {
    if (!status) return make_error(status.error());
    return Json(nullptr);
}

// Needs a T with to_json(). A failed result keeps its message; a successful one becomes that JSON.
template <typename T>
Result<Json> to_json_or_error(const Result<T>& result) {
    if (!result) return make_error(result.error());
    return result->to_json();
}

// One MetricsService and one RestorePoints are shared by all the commands that capture them, so
// the state cached between calls is kept across requests.
void register_metrics_and_restore_points(bridge::CommandRegistry& registry, shell::AppContext& context,
                                         SystemPlatform platform) {
    // Lives as long as the longest-lived command that holds it: the process, in the launcher.
    auto metrics = std::make_shared<MetricsService>(platform.probe, context.processes, context.clock);
    // This runs on the worker pool, since a snapshot queries the machine and may start nvidia-smi.
    registry.add("launcher_get_system_metrics", RunOn::worker, [metrics](ArgReader&) -> Operation {
        return [metrics] { return to_json_or_error(metrics->snapshot()); };
    });

    auto restore_points = std::make_shared<RestorePoints>(context.processes, platform.probe);
    registry.add("launcher_get_restore_points", RunOn::worker, [restore_points](ArgReader&) -> Operation {
        return [restore_points] { return to_json_or_error(restore_points->list()); };
    });
    registry.add("launcher_create_restore_point", RunOn::worker, [restore_points](ArgReader& args) -> Operation {
        // The name is copied at parse time; creating, listing and deleting all go through the same
        // RestorePoints instance.
        return [restore_points, name = args.string("name")] { return to_json_or_error(restore_points->create(name)); };
    });
    registry.add("launcher_delete_restore_point", RunOn::worker, [restore_points](ArgReader& args) -> Operation {
        // "sequenceNumber" is read as an unsigned 32-bit value before the operation runs.
        return [restore_points, sequence = args.u32("sequenceNumber")] {
            return to_json_or_error(restore_points->remove(sequence));
        };
    });
}

void register_boot_and_restart(bridge::CommandRegistry& registry, SystemPlatform platform) {
    // The probe is captured by reference, not copied; the boot clock is read each time the command
    // runs, so the id is computed fresh on every call.
    registry.add("launcher_get_windows_boot_id", RunOn::sync, [&probe = platform.probe](ArgReader&) -> Operation {
        return [&probe]() -> Result<Json> {
            auto id = windows_boot_id(probe.boot_clock());
            if (!id) return make_error(id.error());
            return Json(*id);
        };
    });
    // On success this returns null, as the machine is going down.
    registry.add("launcher_restart_windows", RunOn::sync, [&restarter = platform.restarter](ArgReader&) -> Operation {
        return [&restarter] { return null_or_error(restart_windows(restarter)); };
    });
}

void register_secret_store(bridge::CommandRegistry& registry, SystemPlatform platform) {
    // All three arguments are copied into the operation, so the secret lives in the operation
    // until it runs.
    registry.add("keyring_set_secret", RunOn::sync, [&store = platform.secrets](ArgReader& args) -> Operation {
        return [&store, service = args.string("service"), account = args.string("account"),
                secret = args.string("secret")] { return null_or_error(set_secret(store, service, account, secret)); };
    });
    registry.add("keyring_get_secret", RunOn::sync, [&store = platform.secrets](ArgReader& args) -> Operation {
        return [&store, service = args.string("service"), account = args.string("account")]() -> Result<Json> {
            auto secret = get_secret(store, service, account);
            if (!secret) return make_error(secret.error());
            // A missing secret is not an error; the optional value is turned into JSON as it
            // stands.
            return json_optional(*secret);
        };
    });
    registry.add("keyring_delete_secret", RunOn::sync, [&store = platform.secrets](ArgReader& args) -> Operation {
        return [&store, service = args.string("service"), account = args.string("account")] {
            return null_or_error(delete_secret(store, service, account));
        };
    });
}

}  // namespace

// Supplies the native probe, secret store and restarter, then registers through the overload that
// takes a platform.
void register_system_commands(bridge::CommandRegistry& registry, shell::AppContext& context) {
    register_system_commands(registry, context,
                             {platform::native_system_probe(), platform::native_secret_store(),
                              platform::native_restarter()});
}

// Registers metrics and restore points, then boot and restart, then the secret store; each group
// adds its own command names.
void register_system_commands(bridge::CommandRegistry& registry, shell::AppContext& context,
                              SystemPlatform platform) {
    register_metrics_and_restore_points(registry, context, platform);
    register_boot_and_restart(registry, platform);
    register_secret_store(registry, platform);
}

}  // namespace veltora::system
