#pragma once

#include "client/NetworkManager.h"
#include "tools/testserver/TestServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>

// One test case's world: the stand-in server with the protocol actions (plus "hold",
// which never answers, and "bind" {"user_id","device_id"}, which makes the connection speak
// for that account's device without a log-in), a fresh NetworkManager on the test thread
// that trusts the server's CA, and the log captured (LogCapture) while it lives.
class ProtocolTestBed
{
public:
    ProtocolTestBed();
    ~ProtocolTestBed();

    TestServer &server() { return *m_server; }
    NetworkManager &manager() { return *m_manager; }

    // Deletes the manager and makes a fresh one, as a new process would.
    void restartManager();
    // Opens the manager to the server and waits for its connected signal.
    bool connectManager();
    // Connects the manager when it is not and binds its connection to the account's device
    // ("bind"); false when the server did not answer.
    bool bindManager(quint32 userId, quint32 deviceId);
    // A chat of these users on the server, as if they had made it (a one-to-one chat asked by
    // the first and accepted); its id.
    quint32 createServerChat(const QList<quint32> &participants, bool group = false);
    // Waits for the manager's next connected signal.
    bool waitConnected(int timeoutMs = 10000);
    quint64 lastConnectionId() const;

    // The signed-up account the sign-in and authorization tests start from: connects the
    // manager when it is not, signs login up with password as the sign-up page does, and
    // waits for the completed log-in (keys made and uploaded, the account database made).
    // False when it did not complete within two minutes (two Argon2i derivations).
    bool signUp(const QString &login, const QByteArray &password);

    // Sends a request and waits for the server to log it; the logged frame.
    QJsonObject sendAndWait(QJsonObject request, NetworkManager::ReplyCallback callback = {});

    // Appends the current manager's log-in results to seen, in order: "answer ok|fail <text>",
    // "loginComplete 0|1" and "needPinCode". Again after restartManager().
    void recordLoginResults(QStringList &seen);
    // A password or PIN as the log-in page hands it over: a new[] copy the manager takes,
    // with a closing zero byte when asked.
    static char *heapCopy(const QByteArray &text, bool zeroEnded = false);

private:
    std::unique_ptr<TestServer> m_server;
    NetworkManager *m_manager = nullptr;
    int m_connectedSeen = 0;
};
