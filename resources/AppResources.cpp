#include "AppResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace; it also pulls the
// generated resource objects out of the static library.
static void registerResources()
{
    Q_INIT_RESOURCE(zelvo);
    Q_INIT_RESOURCE(zelvo_translations);
}

void AppResources::init()
{
    static std::once_flag once;
    std::call_once(once, registerResources);
}
