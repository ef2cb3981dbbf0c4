#include "core/Argon2i.h"

#include <cstdlib>

#include <unistd.h>

// The client starts this for each Argon2i derivation, with its own process id as the
// argument: one request on standard input, the answer on standard output.
int main(int argc, char *argv[])
{
    if (!Argon2i::followParent(argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0))
        return 3;
    return Argon2i::serveRequest(STDIN_FILENO, STDOUT_FILENO);
}
