// A made-up machine for the system commands: probe, process runner, secret store, restarter,
// and a harness that registers the commands against them.
#pragma once

#include "bridge/events.hpp"
#include "bridge/registry.hpp"
#include "support/fake_clock.hpp"
#include "system/commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltora::test_support {

// 64-bit, so multiples such as 300 * kGiB, about 3.2e11, fit without overflow.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// The state all the fakes share by reference. FakeProbe owns it and hands it to every sampler and
// query object, which read its values and add to its counters.
struct FakeMachine {
    float cpu_load = 25.0f;
    // Two entries that become equal once the surrounding spaces and tab are trimmed.
    std::vector<std::string> brands = {"  Test CPU 9000 \t", "Test CPU 9000"};
    platform::MemoryReading memory{16 * kGiB, 12 * kGiB};
    std::vector<platform::VolumeReading> volumes{{100 * kGiB, 60 * kGiB}, {300 * kGiB, 140 * kGiB}};

    std::optional<std::string> device_queries_error;  // the inventory cannot be opened at all
    // Each result can be set to a value or an error. The defaults are no controllers, no engine
    // rows, one chassis with a single type code, and no batteries.
    Result<std::vector<std::optional<std::string>>> controllers = std::vector<std::optional<std::string>>{};
    Result<std::vector<platform::GpuEngineRow>> engines = std::vector<platform::GpuEngineRow>{};
    Result<std::vector<std::vector<std::uint16_t>>> chassis = std::vector<std::vector<std::uint16_t>>{{3}};
    Result<std::size_t> batteries = std::size_t{0};

    bool elevated = true;
    // Uses the same wall seconds that FakeClock starts at.
    platform::BootClockReading boot_clock{{1'800'000'000, 0}, std::chrono::hours(1)};
    std::vector<std::string> nvidia_smi_programs = {"nvidia-smi", "/opt/nvidia/nvidia-smi"};

    // What was asked of the machine.
    int samplers_created = 0;
    int volume_listings = 0;
    int controller_queries = 0;
    int engine_queries = 0;
    int chassis_queries = 0;
};

// The refresh calls do nothing, and each reading comes straight from the machine, so a change a
// test makes between calls shows up at once.
class FakeSampler final : public platform::SystemSampler {
public:
    explicit FakeSampler(FakeMachine& machine) : m(machine) {}
    void refresh_cpu() override {}
    void refresh_memory() override {}
    float global_cpu_load() const override { return m.cpu_load; }
    std::vector<std::string> processor_brands() const override { return m.brands; }
    platform::MemoryReading memory() const override { return m.memory; }

private:
    FakeMachine& m;
};

// Counts controller, engine and chassis queries, but not battery_count.
class FakeDeviceQueries final : public platform::DeviceQueries {
public:
    explicit FakeDeviceQueries(FakeMachine& machine) : m(machine) {}
    Result<std::vector<std::optional<std::string>>> video_controller_names() override {
        ++m.controller_queries;
        return m.controllers;
    }
    Result<std::vector<platform::GpuEngineRow>> gpu_engines() override {
        ++m.engine_queries;
        return m.engines;
    }
    Result<std::vector<std::vector<std::uint16_t>>> chassis_types() override {
        ++m.chassis_queries;
        return m.chassis;
    }
    Result<std::size_t> battery_count() override { return m.batteries; }

private:
    FakeMachine& m;
};

class FakeProbe final : public platform::SystemProbe {
public:
    FakeMachine machine;

    std::unique_ptr<platform::SystemSampler> create_sampler() override {
        ++machine.samplers_created;
        return std::make_unique<FakeSampler>(machine);
    }
    std::vector<platform::VolumeReading> list_volumes() override {
        ++machine.volume_listings;
        return machine.volumes;
    }
    Result<std::unique_ptr<platform::DeviceQueries>> open_device_queries() override {
        // When an error text is set, opening fails before any counter moves. Otherwise each call
        // gets a new object over the same machine.
        if (machine.device_queries_error) return make_error(*machine.device_queries_error);
        return std::unique_ptr<platform::DeviceQueries>(std::make_unique<FakeDeviceQueries>(machine));
    }
    bool is_elevated() override { return machine.elevated; }
    platform::BootClockReading boot_clock() override { return machine.boot_clock; }
    std::vector<std::string> nvidia_smi_programs() override { return machine.nvidia_smi_programs; }
};

// Answers each program with a scripted run (or start failure) and records what was asked.
class FakeProcessRunner final : public platform::ProcessRunner {
public:
    // Keyed by the request's program string exactly as given. A program with no entry fails with
    // "No such file or directory", and both run kinds record each request in call order.
    std::map<std::string, Result<platform::CapturedRun>> outcomes;
    std::map<std::string, Result<int>> exit_codes;
    std::vector<platform::ChildRequest> requests;

    Result<platform::CapturedRun> run_captured(const platform::ChildRequest& request) override {
        requests.push_back(request);
        if (auto it = outcomes.find(request.program); it != outcomes.end()) return it->second;
        return make_error("No such file or directory");
    }
    Result<int> run_and_wait(const platform::ChildRequest& request) override {
        requests.push_back(request);
        if (auto it = exit_codes.find(request.program); it != exit_codes.end()) return it->second;
        return make_error("No such file or directory");
    }
    // start always fails, kill_tree and hide_path do nothing, and find_program never finds a
    // program.
    Result<std::unique_ptr<platform::RunningChild>> start(const platform::ChildRequest&, const std::filesystem::path&,
                                                          const std::filesystem::path&) override {
        return make_error("not supported by the fake");
    }
    void kill_tree(std::uint32_t) override {}
    void hide_path(const std::filesystem::path&) override {}
    std::optional<std::filesystem::path> find_program(const std::string&) override { return std::nullopt; }
};

class FakeSecretStore final : public platform::SecretStore {
public:
    // Keyed by service and account together, so two entries differ when either part differs.
    std::map<std::pair<std::string, std::string>, std::string> secrets;
    std::optional<std::string> failure;  // every call fails with this text
    // Counts every call, failed ones too, because the increment comes before the failure check.
    int calls = 0;

    Status store(const platform::SecretEntry& entry, std::string_view secret) override {
        ++calls;
        if (failure) return make_error(*failure);
        secrets[{entry.service, entry.account}] = std::string(secret);
        return ok_status();
    }
    Result<std::optional<std::string>> read(const platform::SecretEntry& entry) override {
        ++calls;
        if (failure) return make_error(*failure);
        auto it = secrets.find({entry.service, entry.account});
        // A missing entry is a success holding no value, not an error.
        return it == secrets.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }
    Status erase(const platform::SecretEntry& entry) override {
        ++calls;
        if (failure) return make_error(*failure);
        // Erasing an absent entry still succeeds.
        secrets.erase({entry.service, entry.account});
        return ok_status();
    }
};

class FakeRestarter final : public platform::Restarter {
public:
    // Set it to an error to make restart_now fail; restarts counts every call either way.
    Result<int> outcome = 0;
    int restarts = 0;
    Result<int> restart_now() override {
        ++restarts;
        return outcome;
    }
};

// The system commands over the fakes; a real runner or secret store replaces the fake when given.
class SystemHarness {
public:
    // A given runner or secret store is used in place of the fake, though the fake is still built.
    // context refers to events, the runner and clock, all declared before it, so they already
    // exist when it is built.
    explicit SystemHarness(platform::ProcessRunner* processes = nullptr, platform::SecretStore* secret_store = nullptr)
        : context{events, processes ? *processes : runner, clock} {
        system::register_system_commands(registry, context, {probe, secret_store ? *secret_store : secrets, restarter});
    }

    bridge::Reply call(std::string_view command, const Json& args = Json::object()) {
        // A new dispatcher for every call, over the same registry and pool, blocking until the
        // reply arrives.
        return bridge::Dispatcher(registry, pool).dispatch_and_wait(command, args);
    }

    // The command's value; fails the test when it answered an error.
    Json value(std::string_view command, const Json& args = Json::object()) {
        auto reply = call(command, args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
        return reply.value;
    }

    FakeProbe probe;
    FakeProcessRunner runner;
    FakeSecretStore secrets;
    FakeRestarter restarter;
    FakeClock clock;
    bridge::EventBus events;
    // Must stay declared after every member it refers to, because members are built in declaration
    // order.
    shell::AppContext context;
    bridge::CommandRegistry registry;
    bridge::WorkerPool pool;
};

inline platform::CapturedRun smi_output(std::string text, int exit_code = 0) {
    // A captured run with the given stdout and exit code and an empty stderr, ready to put into
    // FakeProcessRunner::outcomes.
    return platform::CapturedRun{exit_code, std::move(text), ""};
}

}  // namespace veltora::test_support
