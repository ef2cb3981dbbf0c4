#include "store/SQLiteManager.h"

#include <QCoreApplication>
#include <QMutex>

namespace {
QBasicMutex instanceMutex;
SQLiteManager *theInstance = nullptr;
bool instanceDeleted = false;

void deleteInstance()
{
    QMutexLocker locker(&instanceMutex);
    delete theInstance;
    theInstance = nullptr;
    instanceDeleted = true;
}
} // namespace

SQLiteManager *SQLiteManager::instance()
{
    QMutexLocker locker(&instanceMutex);
    if (!theInstance && !instanceDeleted) {
        theInstance = new SQLiteManager;
        qAddPostRoutine(deleteInstance);
    }
    return theInstance;
}

SQLiteManager::SQLiteManager(QObject *parent)
    : QObject(parent)
{
}

SQLiteManager::~SQLiteManager() = default;
