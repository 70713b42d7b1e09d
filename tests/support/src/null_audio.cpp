#include "vorda/test/null_audio.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "vorda/test/wait.h"

namespace vorda::test {

using namespace std::chrono_literals;

NullAudioServer::NullAudioServer(const std::filesystem::path& runtime_dir) : m_runtime_dir(runtime_dir) {
    // No configuration files (-n): only the modules named here. The daemon's home is its own,
    // so that it reads and writes nothing of the session's; it is given no bus.
    m_server = std::make_unique<Child>(ChildOptions{
        .argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                 "--log-target=stderr", "--load=module-native-protocol-unix auth-anonymous=1",
                 "--load=module-null-sink sink_name=vorda_null"},
        .env = {{"XDG_RUNTIME_DIR", m_runtime_dir.string()},
                {"HOME", m_home.path().string()},
                {"XDG_CONFIG_HOME", std::nullopt},
                {"PULSE_SERVER", std::nullopt},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_home.path() / "no-bus").string()}},
        .cwd = m_home.path(),
    });
    const std::string path = socket().string();
    if (!wait_until([&] { return unix_socket_accepts(path) || !m_server->running(); }, 20s) || !unix_socket_accepts(path))
        throw std::runtime_error("the null sound server did not start: " + m_server->stderr_text());
}

NullAudioServer::~NullAudioServer() { m_server.reset(); }

std::filesystem::path NullAudioServer::socket() const { return m_runtime_dir / "pulse" / "native"; }

}  // namespace vorda::test
