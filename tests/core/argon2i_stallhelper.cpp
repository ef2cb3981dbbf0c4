// Stands in for a password helper that hangs: it takes the request and never answers.
#include <unistd.h>

int main()
{
    for (;;)
        pause();
}
