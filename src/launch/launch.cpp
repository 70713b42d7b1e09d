// The program entry's side of start-up. It holds no web engine: a second start that finds the
// application running hands its arguments over and ends here, without paying for loading the
// engine's libraries. Everything else is in the application module, loaded afterwards.
#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display_check.h"
#include "vorda/app/early_start.h"
#include "vorda/app/launch_values.h"
#include "vorda/app/run.h"
#include "vorda/base/process.h"
#include "vorda/base/startup_trace.h"
#include "vorda/base/text.h"
#include "vorda/base/main_thread.h"
#include "vorda/base/user_environment.h"
#include "vorda/machine/rendering.h"
#include "vorda/machine/color_scheme.h"
#include "vorda/machine/profiles.h"
#include "vorda/machine/sandbox.h"
#include "vorda/machine/sign_in_marks.h"
#include "vorda/single_instance/single_instance.h"

namespace vorda::app {

namespace {

using SecondStart = std::function<void(std::vector<std::string>, std::string)>;

std::string failure_prefix() {
    return "error while running " + std::string(launch_product_name()) + ": ";
}

// The single-instance service and the target it forwards later starts to, owned together so
// that they end in the one safe order: the service stops first (its bus thread joined, so no
// forwarded start is running or can arrive), and only then does the target go. Constructed
// before anything the target can refer to, it is destroyed after all of that; stop() also runs
// from exit itself once a target is installed, ahead of the destructors of everything that
// existed when the target was handed over.
class EarlyInstance {
public:
    static EarlyInstance& get() {
        static EarlyInstance instance;
        return instance;
    }

    ~EarlyInstance() { stop(); }

    single_instance::SingleInstance& service() { return *m_service; }

    void set_target(SecondStart target) {
        static std::once_flag stop_at_exit;
        std::call_once(stop_at_exit, [] { std::atexit([] { get().stop(); }); });
        std::lock_guard lock(m_mutex);
        m_target = std::move(target);
    }

    // On the bus thread, for each forwarded start.
    void forward(std::vector<std::string> argv, std::string cwd) {
        SecondStart target;
        {
            std::lock_guard lock(m_mutex);
            target = m_target;
        }
        if (target) target(std::move(argv), std::move(cwd));
    }

    void stop() {
        m_service.reset();
        std::lock_guard lock(m_mutex);
        m_target = nullptr;
    }

private:
    EarlyInstance() : m_service(std::in_place) {}

    std::mutex m_mutex;
    SecondStart m_target;
    std::optional<single_instance::SingleInstance> m_service;
};

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

std::string executable_folder() {
    const std::string exe = base::executable_of();
    return exe.empty() ? std::string() : folder_of(exe);
}

// The module is taken from beside the executable (a build tree, or an install that keeps the
// two together) or from the installed library folder, found from the executable's own folder so
// that a prefix moved as a whole still works; from nowhere else: not from the working directory,
// the library search path or where some build once made it.
std::string module_path() {
    const std::string name(module_file_name());
    const std::string folder = executable_folder();
    if (folder.empty()) base::abort_with(failure_prefix() + "cannot tell where this executable is (/proc/self/exe)");
    const std::string beside = folder + name;
    if (access(beside.c_str(), R_OK) == 0) return beside;
    const std::string installed_folder = folder + VORDA_MODULE_FROM_BINDIR;
    const std::string installed = installed_folder + "/" + name;
    if (access(installed.c_str(), R_OK) == 0) return installed;
    base::abort_with(failure_prefix() + "the application module " + name + " is neither beside the executable (" +
                     folder + ") nor in " + installed_folder);
}

using ModuleIdentity = const char* (*)();
using ModuleMain = int (*)(const EarlyStart*);

// Loads the module and checks that it was built together with this executable: both halves
// share types and symbols, so a module of another build must not run at all. The module's own
// references are bound at load (it is linked so); the libraries it brings bind lazily, as in any
// program linked to them: binding all of theirs at once (RTLD_NOW) made the load some 3 ms
// longer, all of it before the first page is asked for.
ModuleMain load_module() {
    const std::string path = module_path();
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) base::abort_with(std::string(failure_prefix()) + dlerror());
    auto* identity = reinterpret_cast<ModuleIdentity>(dlsym(module, "vorda_module_build_identity"));
    if (!identity || identity() != build_identity()) {
        base::abort_with(failure_prefix() + "the application module " + path +
             " was built from other sources or settings than this executable; install the two from the same build");
    }
    auto* entry = reinterpret_cast<ModuleMain>(dlsym(module, "vorda_module_main"));
    if (!entry) base::abort_with(std::string(failure_prefix()) + dlerror());
    return entry;
}

}  // namespace

// What `--help` prints: the options of this build's executable, under the name it was started by.
void print_help(const std::vector<std::string>& arguments) {
    const std::string name = arguments.empty() ? "vorda" : base::file_name_of(arguments[0]);
    const std::string product(launch_product_name());
    std::printf(
        "Usage: %s [--profile NAME] [--hidden] [LINK]\n"
        "       %s [--profile NAME] --quit\n"
        "       %s --remove-profile NAME\n"
        "\n"
        "%s: the site in a window of its own. One instance runs per session: a later start hands its\n"
        "arguments to the running one, which brings its window forward.\n"
        "\n"
        "Options:\n"
        "  --hidden   start without a window while the desktop's panel shows the app's icon (the start\n"
        "             at login uses it); given to a later start, the running window stays as it is\n"
        "  --quit     end the running app, as Quit in its icon's menu does; nothing starts\n"
        "  --profile NAME\n"
        "             run profile NAME beside the default one: its own data (cookies, storage), window,\n"
        "             panel icon and launcher entry; NAME is 1 to 32 letters, digits, '-' and '_',\n"
        "             starting with a letter or a digit\n"
        "  --remove-profile NAME\n"
        "             remove profile NAME's folders and launcher entry (it must not be running); the\n"
        "             default profile is never removed\n"
        "  --help     print this help and exit\n"
        "  LINK       a vorda:// link for the app (the desktop hands sign-in returns over this way;\n"
        "             a return goes to the profile whose sign-in is pending)\n",
        name.c_str(), name.c_str(), name.c_str(), product.c_str());
}

namespace {

machine::ProfilePlaces places_of(const std::string& instance_id) {
    machine::UserFolders folders;
    folders.data_home = std::getenv("XDG_DATA_HOME");
    folders.cache_home = std::getenv("XDG_CACHE_HOME");
    folders.state_home = std::getenv("XDG_STATE_HOME");
    folders.config_home = std::getenv("XDG_CONFIG_HOME");
    folders.home = g_get_home_dir();
    return machine::profile_places(instance_id, folders);
}

// The default profile always exists; another one once any of its places is there (as a link,
// too: the removal sees it so).
bool profile_exists(const std::string& name) {
    if (name.empty()) return true;
    for (const auto& place : machine::place_list(places_of(machine::profile_instance_id(launch_app_id(), name)))) {
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(place, error))) return true;
    }
    return false;
}

// `--remove-profile NAME`: holds the profile's single-instance name while it removes what is the
// profile's own, so that the profile cannot start meanwhile; refuses while the profile runs, and
// when the session bus cannot say whether it does.
int remove_profile(const std::vector<std::string>& arguments, const std::string& name) {
    const std::string program = arguments.empty() ? "vorda" : base::file_name_of(arguments[0]);
    const std::string instance_id = machine::profile_instance_id(launch_app_id(), name);
    EarlyInstance& instance = EarlyInstance::get();
    const auto outcome = instance.service().start(instance_id, arguments, single_instance::current_dir(),
                                                  [](std::vector<std::string>, std::string) {});
    const auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "%s: profile %s %s; nothing was removed\n", program.c_str(), name.c_str(), why.c_str());
        instance.stop();
        return 1;
    };
    if (!outcome) return refuse("could not be checked (" + outcome.error() + ")");
    if (outcome.value() == single_instance::StartOutcome::HandedOver) return refuse("is running: quit it first");
    if (outcome.value() == single_instance::StartOutcome::Inactive)
        return refuse("may be running (the session bus cannot be reached to tell)");

    std::vector<std::string> present;
    for (const auto& place : machine::place_list(places_of(instance_id))) {
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(place, error))) present.push_back(place);
    }
    if (present.empty()) {
        std::fprintf(stderr, "%s: there is no profile %s (none of its folders or entries exist)\n", program.c_str(),
                     name.c_str());
        instance.stop();
        return 1;
    }
    std::printf("Removing profile %s:\n", name.c_str());
    for (const auto& place : present) std::printf("  %s\n", place.c_str());
    std::fflush(stdout);
    int status = 0;
    for (const auto& place : present) {
        // A link is removed as itself, never what it points to.
        std::error_code error;
        std::filesystem::remove_all(place, error);
        if (error) {
            std::fprintf(stderr, "%s: cannot remove %s: %s\n", program.c_str(), place.c_str(), error.message().c_str());
            status = 1;
        }
    }
    instance.stop();
    return status;
}

}  // namespace

int run() {
    base::startup_moment("program entry");
    // Help is asked of this program, not of a running instance: it is answered before anything.
    const auto arguments = base::own_arguments();
    if (arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), "--help") != arguments.end()) {
        print_help(arguments);
        std::fflush(stdout);
        return 0;
    }
    // A profile that cannot be used ends the start before anything is made or handed over.
    const auto choice = machine::profile_choice(arguments);
    if (!choice) {
        const std::string name = arguments.empty() ? "vorda" : base::file_name_of(arguments[0]);
        std::fprintf(stderr, "%s: %s\n", name.c_str(), choice.error().c_str());
        return machine::kBadProfileStatus;
    }
    if (choice->action == machine::ProfileChoice::Action::Remove) return remove_profile(arguments, choice->name);
    // A sign-in's return names no profile: it goes to the running one that waits for it last
    // started (the default when none does).
    std::string profile = choice->name;
    const bool routed = profile.empty() && machine::is_sign_in_return(arguments, launch_deep_link_scheme());
    if (routed) {
        // A mark counts only for a profile that exists (one of its places is there): a return
        // never makes a profile, whatever a planted mark names.
        auto marks = machine::read_sign_in_marks(launch_app_id());
        std::erase_if(marks, [](const machine::PendingSignInMark& mark) { return !profile_exists(mark.profile); });
        profile = machine::sign_in_return_profile(marks);
    }
    const std::string instance_id = machine::profile_instance_id(launch_app_id(), profile);
    // First, while this is the only thread: the engine reads some of its settings from the
    // environment, which is not safe to change once other threads may read it.
    machine::rendering::prepare_engine_environment();
    // The engine opens its cache folder to the sandboxed web process: it gets one of the app's
    // own instead of the user's whole cache folder (other programs' caches stay out of reach).
    if (const auto cache = base::engine_cache_home(std::getenv("XDG_CACHE_HOME"), g_get_home_dir(),
                                                   instance_id))
        base::set_for_engine("XDG_CACHE_HOME", *cache);
    EarlyInstance& instance = EarlyInstance::get();
    EarlyStart early;
    early.user_values = base::user_values();
    early.profile = profile;
    early.own_threads = base::own_threads();
    early.set_second_start = [](SecondStart callback) { EarlyInstance::get().set_target(std::move(callback)); };

    const bool quit_only =
        arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), kQuitOption) != arguments.end();

    // The hand-over may only come first when the toolkit would start: a start without a usable
    // display must still end with the toolkit's own failure.
    if (display_usable()) {
        // (A return brought to a profile that ended since its mark was read starts that profile,
        // where the link finds no pending sign-in.)
        auto outcome = instance.service().start(
            instance_id, arguments, single_instance::current_dir(),
            [](std::vector<std::string> argv, std::string cwd) {
                EarlyInstance::get().forward(std::move(argv), std::move(cwd));
            });
        if (!outcome) base::abort_with(failure_prefix() + outcome.error());
        switch (outcome.value()) {
            case single_instance::StartOutcome::HandedOver:
                std::fflush(stdout);
                std::exit(0);
            case single_instance::StartOutcome::Owner:
                early.state = EarlyStart::State::Owner;
                break;
            case single_instance::StartOutcome::Inactive:
                early.state = EarlyStart::State::Inactive;
                break;
        }
    }
    // A start that asks the running app to end has handed that over; with none running there is
    // nothing to end, and nothing starts.
    if (quit_only) {
        instance.stop();
        return 0;
    }
    base::startup_moment("single instance settled");
    // This start runs the app: whether the sandbox can start is found out while the module and
    // the toolkit load (by the trial of an earlier start of this session, where one succeeded).
    std::optional<std::string> trial_record;
    if (const auto folder = machine::runtime_folder(g_getenv("XDG_RUNTIME_DIR"), launch_app_id()))
        trial_record = *folder + "/sandbox-trial";
    early.sandbox_probe = std::make_shared<machine::SandboxProbe>(std::move(trial_record));
    early.color_scheme = std::make_shared<machine::ColorSchemeQuestion>();

    const ModuleMain module_main = load_module();
    base::startup_moment("module loaded");
    int status = module_main(&early);
    // The probe's thread is joined with its last holder; the app has let go of it.
    early.sandbox_probe.reset();
    early.color_scheme.reset();
    // The hand-over service of this entry goes last: later starts are answered until the app has
    // gone. Then no thread of ours may be left (those just joined are given their moment to go).
    instance.stop();
    if (const auto left = base::own_threads_left(std::chrono::milliseconds(200)); !left.empty()) {
        std::string names;
        for (const auto& name : left) names += " " + name;
        std::fprintf(stderr, "vorda: threads outlived the app:%s\n", names.c_str());
        status = kShutdownFault;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

}  // namespace vorda::app
