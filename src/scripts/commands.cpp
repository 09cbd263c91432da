/*
 * Registers the two script commands. The run command reads the eight delivery fields and an
 * optional time-out when the call arrives, then on a worker verifies the delivery against the
 * built-in keys and runs it. The cancel command runs synchronously against the same process-wide
 * cancellation registry, so it can stop a run that is occupying a worker.
 */
#include "scripts/commands.hpp"

#include "scripts/cancellation.hpp"
#include "scripts/delivery.hpp"
#include "scripts/run_paths.hpp"
#include "scripts/runner.hpp"

namespace veltora::scripts {

void register_script_commands(bridge::CommandRegistry& registry, const shell::AppContext& context) {
    registry.add("launcher_run_script", bridge::RunOn::worker, [context](bridge::ArgReader& args) -> bridge::Operation {
        DeliveryArgs delivery;
        delivery.script_id = args.string("scriptId");
        delivery.script_content_base64 = args.string("scriptContentBase64");
        delivery.delivery_id = args.string("deliveryId");
        delivery.expected_sha256 = args.string("expectedSha256");
        delivery.signature = args.string("signature");
        delivery.signature_algorithm = args.string("signatureAlgorithm");
        delivery.signing_key_id = args.string("signingKeyId");
        delivery.expires_at = args.string("expiresAt");
        // An absent time-out takes the default; run_script later clamps every value into the
        // configured range, so zero or huge values are not rejected here.
        const std::uint64_t timeout = args.optional_u64("timeoutSeconds").value_or(kDefaultTimeoutSeconds);
        // Everything is captured by value so the operation owns its inputs whenever the worker
        // runs it.
        return [context, delivery = std::move(delivery), timeout]() -> Result<Json> {
            auto verified = verify_delivery(delivery, trusted_signing_keys(), context.clock);
            if (!verified) return make_error(verified.error());
            RunnerConfig config;
            // The run root is read from the environment on every run, not once at start-up.
            config.run_root = default_run_root();
            const RunnerServices services{context.events, context.processes, context.clock, cancellation_registry()};
            auto result = run_script(*verified, timeout, config, services);
            if (!result) return make_error(result.error());
            return result->to_json();
        };
    });

    registry.add("launcher_cancel_script", bridge::RunOn::sync, [context](bridge::ArgReader& args) -> bridge::Operation {
        std::string delivery_id = args.string("deliveryId");
        std::optional<std::string> code = args.optional_string("diagnosticCode");
        return [context, delivery_id = std::move(delivery_id), code = std::move(code)]() -> Result<Json> {
            auto cancelled = cancel_script(cancellation_registry(), context.processes, delivery_id, code);
            if (!cancelled) return make_error(cancelled.error());
            // Success carries no value; any kill has already been issued by the time this returns.
            return Json(nullptr);
        };
    });
}

}  // namespace veltora::scripts
