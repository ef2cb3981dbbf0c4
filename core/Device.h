/*
 * Holds what is known about one bound device as plain fields with getters and setters. A setter
 * only assigns: it compares nothing, takes no lock and emits nothing. Whoever fills the object
 * therefore finishes all the fields first and only then lets readers look, or they could see old
 * and new values mixed.
 */
#pragma once

#include <QObject>
#include <QString>

// One device bound to the own account. Created and updated on the worker
// thread, read by the devices window after the client reports a change.
class Device : public QObject
{
    Q_OBJECT
public:
    explicit Device(QObject *parent = nullptr);
    ~Device() override;

    quint32 getId() const { return id; }
    void setId(const quint32 &value) { id = value; }

    QString getName() const { return name; }
    void setName(const QString &value) { name = value; }

    QString getDescription() const { return description; }
    void setDescription(const QString &value) { description = value; }

    QString getIp() const { return ip; }
    void setIp(const QString &value) { ip = value; }

    bool getOnline() const { return online; }
    void setOnline(bool value) { online = value; }

    bool getLoggedIn() const { return loggedIn; }
    void setLoggedIn(bool value) { loggedIn = value; }

    bool getLocked() const { return locked; }
    void setLocked(bool value) { locked = value; }

    quint32 getCreationTime() const { return creationTime; }
    void setCreationTime(const quint32 &value) { creationTime = value; }

    quint32 getLastAuthorizeTime() const { return lastAuthorizeTime; }
    void setLastAuthorizeTime(const quint32 &value) { lastAuthorizeTime = value; }

signals:
    // None of the setters emits this; the code that updates the object does, once after the whole
    // set of changes.
    void infoUpdated();

private:
    quint32 id = 0;
    QString name;
    QString description;
    QString ip;
    bool online = false;
    bool loggedIn = false;
    bool locked = false;
    quint32 creationTime = 0;
    quint32 lastAuthorizeTime = 0;
};
