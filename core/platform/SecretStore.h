#pragma once

#include <QString>

// Small per-user store of secrets, one file per item, standing in for the
// platform keychain. The folder is 0700 and every item file 0600; an item is
// written to a private temporary file first and then moved into place, so a
// reader never sees a half-written secret and no secret byte ever sits in a
// file with looser modes. Nothing read or written here is logged.
//
// Any thread: every call works on the file system only (the folder override
// is guarded by a lock).
class SecretStore
{
public:
    enum class Result {
        Ok,
        NotFound, // read or remove: the item does not exist
        Exists,   // write without replace: the item already exists, left untouched
        Failed    // I/O error, bad folder, bad item name (logged)
    };

    // <application config location>/secrets unless overridden.
    static QString directory();

    // Tests point the store somewhere else; an empty path restores the default.
    static void setDirectoryOverride(const QString &path);

    // Item names are fixed by our code: letters, digits and ". _ @ -", not starting with a dot.
    static bool isValidItemName(const QString &item);

    // On Ok, *data holds *length bytes from malloc() (null when the item is empty);
    // the caller wipes and free()s them. Otherwise *data is null and *length 0.
    static Result read(const QString &item, unsigned char **data, int *length);

    // replace false never overwrites an existing item (Exists), so two first
    // uses cannot end up with different secrets.
    static Result write(const QString &item, const unsigned char *data, int length, bool replace);

    static Result remove(const QString &item);

private:
    static bool ensureDirectory(const QString &path);
};
