#pragma once

#include <QCoreApplication>

// The application object the Qt parts of a fuzz target need, made at the first input.
inline QCoreApplication &fuzzApplication()
{
    static int argc = 1;
    static char name[] = "zelvo_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}
