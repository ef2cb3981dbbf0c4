#pragma once

#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QThread>

class NetworkAccessManager;
class QNetworkReply;

// Keeps the installed program up to date from the server's update endpoint: reads the version
// manifest (every program file with its MD5 digest), downloads the files that differ into a
// temporary folder, moves them into the program folder while keeping the replaced files in
// ".old", and starts the new version. Also reports a completed installation to the server.
//
// The updater lives on a thread of its own (updaterThread); the owner calls the slots queued
// and learns the outcome from the signals. The setters are for the owner's thread, before
// start() or while no operation runs.
class Updater : public QObject
{
    Q_OBJECT
public:
    // parent must be null: the updater moves itself to its own thread. Creates the temporary
    // folder; the thread waits for start().
    explicit Updater(QString serverUrl, QObject *parent = nullptr);
    // Stops the updater's thread and waits for it; from another thread than that one.
    ~Updater() override;

    void setUpdatePath(const QString &path);
    void setConfigPath(const QString &path);
    void setCommandArgs(const QStringList &args);
    void appendParam(QString key, QString value);
    void clearParams();

    // The folder updated in place and the program started after an installation; by default
    // the running executable's folder and the running executable.
    void setProgramFolder(const QString &folder);
    void setRestartProgram(const QString &program);

    // TLS 1.2 with the built-in CA as its only CA: every request of the updater carries it.
    static QSslConfiguration sslConf();

public slots:
    void start();
    void addlogin(QString name);
    void removelogin();

    // updaterThread
    void checkVersion();
    void checkVersionOnce();
    void downloadUpdate();
    void update();
    void submitInstalled();
    bool clear();
    void onInstallSubmited();

signals:
    void checkFinished(bool updateAvailable);
    void updateDownloaded();
    void updateReady();
    void updated();
    void needTerminate();
    void updateError(const QString &text);

private slots:
    void versionFileDownloaded();
    void fileDownloaded();

private:
    QNetworkReply *get(const QUrl &url);
    QUrl fileUrl(const QString &key) const;
    QString downloadFolder() const;
    QString downloadPath(const QString &key) const;
    QString backupFolder() const;
    QString settingsPath() const;
    // Puts back what a failed installation moved: the installed files to the download
    // folder, the backed-up ones to the program folder.
    void undoInstall(const QStringList &installed, const QStringList &backedUp);
    // Starts the installed program, detached; false when it did not start.
    bool restart();

    NetworkAccessManager *accessManager;
    QStringList updateFiles;
    QStringList updateHashes;
    QString updateFolder;
    QString serverUrl;
    QString configPath;
    QString updatePath;
    QMap<QString, QString> params;
    QString tempDir;
    QStringList commandArgs;
    QThread updaterThread;
    int pendingDownloads = 0;
    bool firstCheckDone = false;

    QString programFolder;
    QString restartProgram;
};
