// A program that holds one child, as a test or bench does: it starts a sleeper (in a process group
// of its own), prints the sleeper's pid and waits until a signal ends it.
#include <unistd.h>

#include <cstdio>

#include "vorda/test/child.h"

int main() {
    vorda::test::Child sleeper(vorda::test::ChildOptions{.argv = {"sleep", "600"}});
    std::printf("%d\n", static_cast<int>(sleeper.pid()));
    std::fflush(stdout);
    for (;;) pause();
}
