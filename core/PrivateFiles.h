#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// The account's files are the user's alone: the application's own folders (data and
// configuration) are made owner-only (0700) and the files in them owner read/write (0600).
// Downloads and files saved where the user chose keep the user's usual modes, but for the
// history export: the whole history behind a passphrase is owner-only wherever it goes.
// Any thread.
class PrivateFiles
{
public:
    // The folders the application keeps its own files in, each once.
    static QStringList applicationFolders();

    // Makes the folder with any missing parents and restricts the folder itself to its
    // owner; the parents are the user's and stay as they are. False when no folder is there.
    static bool makeFolder(const QString &path);
    // Creates the file empty when missing and restricts it to its owner; false on failure.
    static bool makeFile(const QString &path);
    // Restricts an existing file to its owner through its path, without opening it (closing
    // a descriptor of a file would drop the locks this process holds on it); false on failure.
    static bool restrictFile(const QString &path);
    // makeFolder on root, then everything below it restricted to its owner: repairs what
    // was made with looser modes. Links are left alone.
    static void restrictTree(const QString &root);

    // The mode a new file of the user's gets: 0666 less the umask the process had at the
    // first call, which the entry point makes early in the start. Libraries narrow the
    // umask for a moment to make private files of their own (the sound system does, on the
    // GUI thread), and a file created meanwhile on another thread would come out owner-only.
    static mode_t userFileMode();
};
