/*
 * Runs an external program and waits for it to end, turning the outcome into a result. No shell is
 * involved, so each argument reaches the child exactly as given. The calling thread blocks until
 * the child finishes. Exit status zero is success, and so is a program that cannot be found when
 * the caller tolerates that.
 */
#include "vorda/deep_link/os_command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "vorda/base/user_environment.h"

namespace vorda::deep_link {

base::Result<void> run_os_command(const std::string& program, const std::vector<std::string>& args,
                                  MissingProgram missing) {
    // The pointers borrow from `program` and `args`, which stay unchanged until the spawn. Two
    // extra slots hold the program name and the closing null: three arguments make five entries.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // No file actions and no attributes: the child inherits standard input, output and error
    // and the user's environment, as the desktop's own tools expect.
    std::vector<std::string> env = base::user_environment();
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawn_error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    // posix_spawnp returns its error code instead of setting errno. No child exists in this case,
    // so this must return before waitpid.
    if (spawn_error == ENOENT && missing == MissingProgram::Tolerate) return {};
    if (spawn_error != 0)
        return base::make_error("failed to run `" + program + "`: " + std::strerror(spawn_error));

    int status = 0;
    pid_t waited;
    // A signal handled by this process can interrupt the wait while the child still runs, hence
    // the retry.
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0)
        return base::make_error("failed to wait for `" + program + "`: " + std::strerror(errno));

    const std::string failed = "OS command `" + program + "` failed: ";
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        return base::make_error(failed + "exit status: " + std::to_string(WEXITSTATUS(status)));
    }
    // A child killed by a signal has no exit status; SIGKILL, for example, gives "signal: 9".
    if (WIFSIGNALED(status))
        return base::make_error(failed + "signal: " + std::to_string(WTERMSIG(status)));
    return base::make_error(failed + "wait status: " + std::to_string(status));
}

}  // namespace vorda::deep_link
