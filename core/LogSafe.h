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
// its query (a file link's query holds the file's key) stay out. A scheme not among the
// well-known ones may be a host or a login ("bob:pw@host"): such a link is "link #1a2b3c4d".
QString link(const QUrl &url);

// The text with every address in it written as a tag: the last guard for lines that Qt or
// a library writes with an address in them (a link it could not open, a host it could not
// reach). Links of any scheme ("https://...", "qrc:/...", "mailto:...", "file:...", a QUrl as
// QDebug writes it) and links without one ("//host/...") become link(); mail addresses, IP
// addresses and host:port pairs become "address #1a2b3c4d"; a path in the user's home folder
// becomes file(). A login and password before an address ("bob:pw!@https://...",
// "bob:p@ss@proxy.example:3128") go with it, whatever signs the password holds: the run of
// characters before it, from the last blank or quote ("), when that run holds a ":". A bare
// host name without a port is left as it is: it cannot be told from a file name or a dotted
// identifier; so is a source location ("Chat.cpp:123"). Time linear in
// the text's length, whatever it holds; should the matcher give up all the same, the rest of
// the text is written as "<hidden>".
QString withoutAddresses(const QString &text);

// A line that Qt or a library wrote. Such a line cannot tell where an address ends: Qt
// writes a link's %20 as a blank and quotes the link as it is, apostrophes and all. So it
// fails closed, writing as one tag each stretch from the first character that may begin an
// address or a path: a quoted span ('...', "...", and the typographic pairs) that holds one
// (a ":", "@", "." or "/") to its end, or to the end of the line where that end is not sure
// (another quote of its kind inside or after it, none closing it); a link or a "/" outside
// quotes to the end of the line; any other address with the run of characters it stands in.
// Harmless text may go too ('N/A'). Time linear in the text's length.
QString foreignWithoutAddresses(const QString &text);

// Tests only: runs withoutAddresses with the matcher's limit of steps set this low (0: its
// own), so that it gives up. No other thread may log meanwhile.
void setMatchLimitForTesting(int limit);

} // namespace LogSafe
