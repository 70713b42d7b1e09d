// A program that holds one child, as a test or bench does: it starts a sleeper (in a process group
// of its own), prints the sleeper's pid and waits until a signal ends it; with "throw", it ends by
// an exception that nothing catches instead.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "vorda/test/child.h"

int main(int argc, char** argv) {
    // The crashes a test makes of it leave no core file behind.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    vorda::test::Child sleeper(vorda::test::ChildOptions{.argv = {"sleep", "600"}});
    std::printf("%d\n", static_cast<int>(sleeper.pid()));
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "throw") == 0) throw std::runtime_error("nothing catches this");
    for (;;) pause();
}
