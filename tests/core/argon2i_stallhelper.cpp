// Stands in for a password helper that never answers, in the way ZELVO_STALL_MODE names:
//   (unset)  says nothing, as one stuck before it gets to the request;
//   started  says it has the request (the helper's byte), then hangs; its process name
//            turns to "started" once it has said so;
//   text     writes a line of text in place of that byte, then hangs;
//   garbage  says it has the request, then writes what is not an answer, then hangs.
#include <cstdlib>
#include <cstring>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

void say(const char *bytes, size_t length)
{
    if (write(STDOUT_FILENO, bytes, length) != ssize_t(length))
        _exit(1);
}

} // namespace

int main()
{
    const char *mode = std::getenv("ZELVO_STALL_MODE");
    const char started = '\xa5';
    if (mode && std::strcmp(mode, "started") == 0) {
        say(&started, 1);
        prctl(PR_SET_NAME, "started");
    } else if (mode && std::strcmp(mode, "text") == 0) {
        say("ready\n", 6);
    } else if (mode && std::strcmp(mode, "garbage") == 0) {
        say(&started, 1);
        const char answer[64] = "not an answer, though as long as one";
        say(answer, sizeof answer);
    }
    for (;;)
        pause();
}
