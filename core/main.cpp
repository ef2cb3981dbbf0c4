/*
 * Passes the command line to runApp and returns its exit code.
 */
#include "core/RunApp.h"

int main(int argc, char *argv[])
{
    return runApp(argc, argv);
}
