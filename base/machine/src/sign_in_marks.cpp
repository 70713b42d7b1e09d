#include "vorda/machine/sign_in_marks.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "vorda/base/files.h"
#include "vorda/base/process.h"
#include "vorda/machine/folders.h"

namespace vorda::machine {

namespace {

// A mark is one short line; anything longer is not one of ours.
constexpr std::size_t kSignInMarkCap = 256;

struct DirClose {
    void operator()(GDir* dir) const { g_dir_close(dir); }
};

std::optional<std::string> marks_folder(std::string_view app_id) {
    return runtime_folder(g_getenv("XDG_RUNTIME_DIR"), app_id);
}

}  // namespace

void mark_sign_in_pending(std::string_view app_id, std::string_view profile) {
    const auto folder = marks_folder(app_id);
    if (!folder || !private_folder(*folder, true)) return;
    const std::string path = *folder + "/" + sign_in_mark_file(profile);
    const std::string text = sign_in_mark_text(g_get_real_time() / 1000, getpid());
    (void)g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                   G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

void clear_sign_in_mark(std::string_view app_id, std::string_view profile) {
    const auto folder = marks_folder(app_id);
    if (!folder || !private_folder(*folder, false)) return;
    const std::string path = *folder + "/" + sign_in_mark_file(profile);
    // Another process of the same profile may have left a newer one (this one handed over).
    const auto file = base::read_small_file(path, kSignInMarkCap);
    if (!file.read()) return;
    const auto mark = parse_sign_in_mark(file.text);
    if (mark && mark->pid == getpid()) (void)g_unlink(path.c_str());
}

std::vector<PendingSignInMark> read_sign_in_marks(std::string_view app_id) {
    std::vector<PendingSignInMark> marks;
    const auto folder = marks_folder(app_id);
    if (!folder || !private_folder(*folder, false)) return marks;
    std::unique_ptr<GDir, DirClose> dir(g_dir_open(folder->c_str(), 0, nullptr));
    if (!dir) return marks;
    const std::string self = base::executable_of();
    while (const char* name = g_dir_read_name(dir.get())) {
        const auto profile = profile_of_sign_in_mark(name);
        if (!profile) continue;
        const auto file = base::read_small_file(*folder + "/" + name, kSignInMarkCap);
        if (!file.read()) continue;
        const auto text = parse_sign_in_mark(file.text);
        if (!text) continue;
        // A process id the system gave to some other program (or another user) since counts as
        // not running; an upgrade that replaced the executable does not make it another program.
        const std::string process = "/proc/" + std::to_string(text->pid);
        struct stat facts;
        const bool running = stat(process.c_str(), &facts) == 0 && facts.st_uid == geteuid() &&
                             same_program(base::executable_of(static_cast<long>(text->pid)), self);
        marks.push_back(PendingSignInMark{*profile, text->started_ms, running});
    }
    return marks;
}

}  // namespace vorda::machine
