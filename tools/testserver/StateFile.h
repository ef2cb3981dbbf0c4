#pragma once

#include "tools/testserver/ServerState.h"

#include <QHash>
#include <QString>

// The server's lasting data in an SQLite file, FOLDER/state.sqlite, so that a stopped and
// restarted server knows its accounts, devices, contacts, chats, history, message events,
// files and stickers again: one table per part that lasts (key, value: the part's records)
// and one of the id sequences. A save writes only the records that changed since the last
// load or save. The port the server listened on is kept beside it (FOLDER/port), so that a
// restarted server comes back where its clients reconnect.
// Server thread only, but for savedPort and savePort.
class StateFile
{
public:
    explicit StateFile(const QString &folder);
    ~StateFile();
    StateFile(const StateFile &) = delete;
    StateFile &operator=(const StateFile &) = delete;

    // The port kept by the last run; 0 when none.
    quint16 savedPort() const;
    void savePort(quint16 port);

    // Opens the file, made with its tables when new; false with a reason.
    bool open(QString *error);
    // Fills the state's parts and sequences from the file; false with a reason.
    bool load(ServerState &state, QString *error);
    // Writes what changed, durably (on disk when it returns); false when it failed, which is
    // written to standard error, and the next save tries again.
    bool save(ServerState &state);
    void close();

private:
    QString m_folder;
    QString m_connection;
    bool m_open = false;
    // What the file holds, by table.
    QHash<QString, ServerState::Records> m_saved;
};
