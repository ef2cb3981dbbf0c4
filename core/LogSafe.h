#pragma once

#include <QString>

class QUrl;

// What a log line may say of a user's file, a link or an id that must not be read back
// from the log: a short tag that tells equal values apart within one run and cannot be
// turned back into the value. Log lines go to the server with a problem report.
//
// Any thread.
namespace LogSafe {

// "#" and 8 hex digits of a hash keyed with random bytes of this process: the same value
// gives the same tag until the program ends, and guessing a value cannot confirm it.
QString tag(const QString &value);

// A local file of the user: "file #1a2b3c4d"; "no file" for an empty path.
QString file(const QString &path);

// A link: its scheme and a tag, e.g. "https link #1a2b3c4d"; the address, its path and
// its query (a file link's query holds the file's key) stay out.
QString link(const QUrl &url);

// The text with every "file:" address in it replaced by link(): the last guard for lines
// that Qt or a library writes with a file's address in them.
QString withoutFileLinks(const QString &text);

} // namespace LogSafe
