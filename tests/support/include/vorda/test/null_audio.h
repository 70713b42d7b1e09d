#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "vorda/test/child.h"
#include "vorda/test/temp_dir.h"

namespace vorda::test {

// A sound server with no sound card: a PulseAudio daemon whose one output is a null sink, so
// that media plays (and its clock runs) on a machine without audio hardware. It listens on
// `pulse/native` in the runtime folder it is given, where a desktop session's clients (and the
// engine's sandbox, which binds that socket for the web process) look for it; any client may
// connect (no cookie). Stopped on destruction.
class NullAudioServer {
public:
    // `runtime_dir` must exist and be private to the user. Throws std::runtime_error when the
    // server does not come up.
    explicit NullAudioServer(const std::filesystem::path& runtime_dir);
    ~NullAudioServer();
    NullAudioServer(const NullAudioServer&) = delete;
    NullAudioServer& operator=(const NullAudioServer&) = delete;

    std::filesystem::path socket() const;
    std::string log() const { return m_server->stderr_text(); }

private:
    std::filesystem::path m_runtime_dir;
    TempDir m_home{"vorda-audio-home"};
    std::unique_ptr<Child> m_server;
};

}  // namespace vorda::test
