#pragma once

#include <string>
#include <vector>

#include "vorda/base/result.h"

namespace vorda::deep_link {

enum class MissingProgram { Tolerate, Fail };

// Runs `program` (looked up on PATH) with `args` as separate argv entries, never through a
// shell, inheriting standard input, output and error and the environment, and waits for it.
// Errors: the program cannot be started ("failed to run `NAME`: REASON"; a program that is not
// found is success under MissingProgram::Tolerate), or it ends unsuccessfully
// ("OS command `NAME` failed: exit status: N" or "... failed: signal: N").
base::Result<void> run_os_command(const std::string& program, const std::vector<std::string>& args,
                                  MissingProgram missing);

}  // namespace vorda::deep_link
