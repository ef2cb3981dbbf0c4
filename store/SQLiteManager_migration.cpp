#include "store/SQLiteManager.h"

// Schema upgrades of files written by older versions.

bool SQLiteManager::upgradeDatabase(int version, const QString &baseName, char *home_key)
{
    // Versions 0 (a new file) and 123 or more need nothing; older ones are migrated in
    // place (91 to 122) or rebuilt (below 91). The migration is added separately.
    Q_UNUSED(version)
    Q_UNUSED(baseName)
    Q_UNUSED(home_key)
    return true;
}
