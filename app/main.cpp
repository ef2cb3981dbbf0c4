/*
 * Passes the process arguments to runApp() and returns its status.
 */
#include "app/RunApp.h"

int main(int argc, char *argv[])
{
    return runApp(argc, argv);
}
