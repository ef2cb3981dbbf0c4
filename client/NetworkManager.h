#pragma once

#include <QObject>

// The messaging client: owns the server connection and speaks the JSON
// protocol. One object on the worker thread.
class NetworkManager : public QObject
{
    Q_OBJECT
public:
    // Any thread. Created on first use under a mutex; null once the exit
    // clean-up has deleted it.
    static NetworkManager *instance();

    ~NetworkManager() override;

signals:
    // Every drop of the server connection that is not the shut-down.
    void disconnected();

private:
    explicit NetworkManager(QObject *parent = nullptr);
};
