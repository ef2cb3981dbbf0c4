#include "core/Argon2i.h"

#include <unistd.h>

// The client starts this for each Argon2i derivation: one request on standard input, the
// answer on standard output.
int main()
{
    return Argon2i::serveRequest(STDIN_FILENO, STDOUT_FILENO);
}
