// Linked into every fuzz target: the code under test logs a line for nearly every input it
// refuses, and millions of inputs would fill the disk with them. Only a fatal message, which
// ends the run, still reaches standard error.

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace {
void dropMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(dropMessage);
    return 0;
}
