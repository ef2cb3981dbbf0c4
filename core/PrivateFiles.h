#pragma once

#include <QString>
#include <QStringList>

// The account's files are the user's alone: the application's own folders (data and
// configuration) are made owner-only (0700) and the files in them owner read/write (0600).
// Downloads and files saved where the user chose keep the user's usual modes.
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
    // makeFolder on root, then everything below it restricted to its owner: repairs what
    // was made with looser modes. Links are left alone.
    static void restrictTree(const QString &root);
};
