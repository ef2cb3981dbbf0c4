#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

// Keeps one running copy of the program per user: the first copy holds a lock
// file and listens on a local socket; a later copy fails to take the lock,
// connects to that socket and ends, and the connection raises ativate() here.
//
// GUI thread: every method, slot and signal.
class Locker : public QObject
{
    Q_OBJECT
public:
    explicit Locker(const QString &lockFilePath, QObject *parent = nullptr);
    ~Locker() override;

    // The local-server name for an executable: the lower-case hex MD4 digest of
    // its path, as a full socket path in the per-user runtime folder (a bare
    // name would put the socket in the shared /tmp).
    static QString serverNameFor(const QString &applicationFilePath);

    // True when this process now holds the lock file, which only its owner may read.
    bool tryLock(int timeout);

    QString getServerName() const;
    void setServerName(const QString &name);

    // Starts accepting other copies on the server name; a failure is logged.
    void listen();

signals:
    void ativate();
    void newData(QString data);

public slots:
    void unlock();
    // Stops answering other copies and frees the lock, so that a copy started
    // now becomes the running one (the restart after a language change).
    void release();
    // Takes a pending connection (if any) and always emits ativate().
    void acceptConnection();

private slots:
    void readData();

private:
    QLockFile lockFile;
    QString lockFilePath;
    QLocalServer localServer;
    QString serverName = QStringLiteral("DefaultServerName");
};
