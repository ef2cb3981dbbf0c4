#pragma once

#include <QByteArray>
#include <QString>

// Tells whether a passphrase is the one an encrypted database file was written with, from
// the authentication codes of its pages, without SQLite reading the file. When the file's
// first page cannot be read, a wrong key and a damaged page look the same to SQLite; any
// other page that checks out shows the key is right and the file is damaged.
class SqlCipherKeyCheck
{
public:
    // The cipher settings of the connection that opens the file.
    struct Settings
    {
        int pageSize = 0;
        int kdfIterations = 0;
        int fastKdfIterations = 0;
    };

    // True when one of the file's first pages carries a code made with this passphrase.
    // False when none does: another key, or a file whose salt is gone (both unreadable).
    static bool keyFits(const QString &path, const QByteArray &passphrase, const Settings &settings);
};
