// Linux children through posix_spawn. Every descriptor we open is close-on-exec, so a
// child started on another thread never holds our pipes open.
#include "platform/process.hpp"

#include "core/text.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace veltora::platform {
namespace {

namespace fs = std::filesystem;

// strerror is not thread-safe; the description table is.
std::string os_error(int code) {
    const char* text = ::strerrordesc_np(code);
    return text ? text : "error " + std::to_string(code);
}

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    // Moving hands the descriptor over and leaves the source at -1, so only one owner ever closes
    // it; move assignment is deleted, so a live descriptor is never dropped by overwriting its
    // owner.
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&&) = delete;
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// stat follows symlinks, so a link to an executable regular file passes; folders also pass the
// X_OK test, which S_ISREG turns away.
bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Empty when the link can't be read, and find_program then skips it.
fs::path own_folder() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// Death by signal gives 128 plus the signal number, as shells report it, so SIGKILL (9) reads as
// 137; any other status gives -1.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Inherited variables whose name a request entry overrides are dropped, then every request entry
// is appended: with PATH=/usr/bin inherited and extra_env {PATH, /opt}, the child sees only
// PATH=/opt. An entry without '=' is compared by its whole text.
std::vector<std::string> child_environment(const ChildRequest& request) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view item(*entry);
        const auto name = item.substr(0, item.find('='));
        bool replaced = false;
        for (const auto& [key, value] : request.extra_env) replaced = replaced || key == name;
        if (!replaced) env.emplace_back(item);
    }
    for (const auto& [key, value] : request.extra_env) env.push_back(key + "=" + value);
    return env;
}

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

class PosixProcessRunner;

// spawn resolves the program through the runner's find_program, while the runner's methods call
// spawn, so both are declared before either is defined.
Result<pid_t> spawn(PosixProcessRunner& runner, const ChildRequest& request, int stdin_fd, int stdout_fd,
                    int stderr_fd, bool own_group);

// Once the child is reaped, m_exit caches its decoded code, and neither wait nor try_wait calls
// waitpid again.
class PosixChild final : public RunningChild {
public:
    explicit PosixChild(pid_t pid) : m_pid(pid) {}
    ~PosixChild() override {
        // Never leave a running child or a zombie behind.
        if (!m_exit) {
            ::kill(-m_pid, SIGKILL);
            // The signal went to the process group whose id is m_pid, which is the child's own
            // group only when it was started with own_group; run_captured and run_and_wait reap
            // their child before it is destroyed.
            wait();
        }
    }
    std::uint32_t pid() const override { return static_cast<std::uint32_t>(m_pid); }
    // With WNOHANG, waitpid returns 0 while the child still runs and m_exit stays empty; an error
    // other than EINTR records -1, so polling ends.
    std::optional<int> try_wait() override {
        if (m_exit) return m_exit;
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) m_exit = exit_code_of(status);
        else if (r < 0 && errno != EINTR) m_exit = -1;
        return m_exit;
    }
    // Loops until the child is reaped, retrying on EINTR; any other error ends it with -1.
    int wait() override {
        while (!m_exit) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, 0);
            if (r == m_pid) m_exit = exit_code_of(status);
            else if (r < 0 && errno != EINTR) m_exit = -1;
        }
        return *m_exit;
    }

private:
    pid_t m_pid;
    std::optional<int> m_exit;
};

class PosixProcessRunner final : public ProcessRunner {
public:
    // A name containing '/' is checked as given; a bare name is tried in the launcher's own folder
    // first, then in each absolute PATH entry in order, and the first executable regular file
    // wins.
    std::optional<fs::path> find_program(const std::string& name) override {
        if (name.empty()) return std::nullopt;
        if (name.find('/') != std::string::npos) {
            if (is_executable_file(name)) return fs::path(name);
            return std::nullopt;
        }
        std::vector<fs::path> folders;
        if (auto own = own_folder(); !own.empty()) folders.push_back(own);
        if (const char* path = std::getenv("PATH")) {
            std::string_view rest(path);
            // Example: PATH "/usr/bin::bin:/bin" yields /usr/bin and /bin; the empty entry and
            // "bin" are dropped.
            for (;;) {
                const auto colon = rest.find(':');
                const auto entry = rest.substr(0, colon);
                // Empty and relative entries would search the current folder.
                if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
        for (const auto& folder : folders) {
            if (auto candidate = folder / name; is_executable_file(candidate)) return candidate;
        }
        return std::nullopt;
    }

    // Standard input reads /dev/null; both output pipes are read to the end before the child is
    // reaped, so a child that fills one pipe's buffer is never left blocked while we wait for it.
    Result<CapturedRun> run_captured(const ChildRequest& request) override {
        int out_pipe[2], err_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return make_error(os_error(errno));
        Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) return make_error(os_error(errno));
        Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
        Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));

        auto pid = spawn(*this, request, null_in.get(), out_write.get(), err_write.get(), false);
        if (!pid) return make_error(pid.error());
        // Until the parent's write ends close, the pipes keep a writer, and drain_both would never
        // see end of file.
        out_write.reset();
        err_write.reset();

        std::string out_bytes, err_bytes;
        drain_both(out_read.get(), err_read.get(), out_bytes, err_bytes);
        PosixChild child(*pid);
        const int code = child.wait();
        return CapturedRun{code, std::string(trim_unicode(decode_utf8_lossy(out_bytes))),
                           std::string(trim_unicode(decode_utf8_lossy(err_bytes)))};
    }

    Result<int> run_and_wait(const ChildRequest& request) override {
        Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        Fd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        auto pid = spawn(*this, request, null_in.get(), null_out.get(), null_out.get(), false);
        if (!pid) return make_error(pid.error());
        return PosixChild(*pid).wait();
    }

    // Output files are created or truncated with mode 0600, and the child gets its own process
    // group so kill_tree and the PosixChild destructor reach its whole group.
    Result<std::unique_ptr<RunningChild>> start(const ChildRequest& request, const fs::path& stdout_file,
                                                const fs::path& stderr_file) override {
        constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        Fd out(::open(stdout_file.c_str(), kFlags, 0600));
        if (out.get() < 0) return make_error(os_error(errno));
        Fd err(::open(stderr_file.c_str(), kFlags, 0600));
        if (err.get() < 0) return make_error(os_error(errno));
        auto pid = spawn(*this, request, null_in.get(), out.get(), err.get(), true);
        if (!pid) return make_error(pid.error());
        return std::unique_ptr<RunningChild>(std::make_unique<PosixChild>(*pid));
    }

    void kill_tree(std::uint32_t pid) override {
        // pid 0 or 1 would signal our own group or every process we may signal.
        if (pid <= 1) return;
        const auto target = static_cast<pid_t>(pid);
        // A process that leads its own group, as children from start do, has the whole group
        // killed; any other pid is signalled alone.
        if (::getpgid(target) == target) ::kill(-target, SIGKILL);
        else ::kill(target, SIGKILL);
    }

    void hide_path(const fs::path&) override {}

private:
    // Polls both read ends with no timeout and appends what is readable to the matching string;
    // end of file or a read error other than EINTR sets that descriptor to -1, which poll ignores.
    // A poll error other than EINTR returns with what was read so far.
    static void drain_both(int out_fd, int err_fd, std::string& out_bytes, std::string& err_bytes) {
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        std::string* sinks[2] = {&out_bytes, &err_bytes};
        int open_count = 2;
        char buffer[65536];
        while (open_count > 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
    }
};

Result<pid_t> spawn(PosixProcessRunner& runner, const ChildRequest& request, int stdin_fd, int stdout_fd,
                    int stderr_fd, bool own_group) {
    auto program = runner.find_program(request.program);
    if (!program) return make_error(os_error(ENOENT));

    SpawnSetup setup;
    // The copies made on 0, 1 and 2 lack close-on-exec, so they survive exec while the originals
    // close; run_and_wait passes one descriptor for both outputs.
    posix_spawn_file_actions_adddup2(&setup.actions, stdin_fd, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, stdout_fd, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, stderr_fd, 2);
    if (request.working_dir) posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir->c_str());

    // The launcher ignores SIGPIPE and may block signals; a child starts with defaults.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child's new group id equal to its pid, which kill_tree and the
        // PosixChild destructor rely on.
        posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    posix_spawnattr_setflags(&setup.attr, flags);

    // argv[0] is the name as requested, not the resolved path; argv_storage keeps the strings
    // alive while posix_spawn reads the pointers.
    std::vector<std::string> argv_storage;
    argv_storage.push_back(request.program);
    argv_storage.insert(argv_storage.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto env_storage = child_environment(request);
    std::vector<char*> envp;
    for (auto& entry : env_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno, hence os_error(rc).
    const int rc = ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return make_error(os_error(rc));
    return pid;
}

}  // namespace

ProcessRunner& native_process_runner() {
    static PosixProcessRunner runner;
    return runner;
}

}  // namespace veltora::platform
