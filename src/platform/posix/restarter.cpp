// Linux restart: systemd's reboot, the stand-in for an immediate Windows restart.
#include "platform/restarter.hpp"

namespace veltora::platform {
namespace {

class CommandRestarter final : public Restarter {
public:
    explicit CommandRestarter(ProcessRunner& runner) : m_runner(runner) {}

    // Runs systemctl reboot with standard input and both outputs on /dev/null and returns its exit
    // code, or the error when it can't be started.
    Result<int> restart_now() override {
        ChildRequest request;
        request.program = "systemctl";
        request.args = {"reboot"};
        return m_runner.run_and_wait(request);
    }

private:
    ProcessRunner& m_runner;
};

}  // namespace

std::unique_ptr<Restarter> make_restarter(ProcessRunner& runner) { return std::make_unique<CommandRestarter>(runner); }

// One restarter for the process, over the shared native runner.
Restarter& native_restarter() {
    static CommandRestarter restarter(native_process_runner());
    return restarter;
}

}  // namespace veltora::platform
