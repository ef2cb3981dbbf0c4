/*
 * Holds independent start-up steps that keep no state of their own: they act on the process
 * environment, the data folder, Qt's type registry and the application's translators. What matters
 * is when the caller runs them: the polling interval before networking starts, the types before
 * the queued signals that carry them.
 */
#include "app/AppStartup.h"

#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "core/Device.h"
#include "core/Message.h"
#include "core/Secret.h"
#include "core/User.h"
#include "services/StickerManager.h"
#include "store/MessageData.h"
#include "ui/chat/ChatWindowInfo.h"
#include "ui/main/TrayWidget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTranslator>

#include <limits>

// qRegisterMetaType() below needs this declaration, as Qt declares shared pointers by itself only
// for QObject classes.
Q_DECLARE_METATYPE(QSharedPointer<QByteArray>)

QString AppStartup::applicationVersion()
{
    return QStringLiteral("%1.%2.%3.%4").arg(1).arg(0).arg(2).arg(133);
}

void AppStartup::disableBearerPolling()
{
    // The longest interval a timer takes: about 25 days, longer than any run. "-1" keeps the
    // poll timer from ever starting too, but each refused start prints a warning.
    qputenv("QT_BEARER_POLL_TIMEOUT", QByteArray::number(std::numeric_limits<int>::max()));
}

void AppStartup::removeLegacyFiles(const QString &dataPath)
{
    // Without a data path the names below would point at the file system root.
    if (dataPath.isEmpty())
        return;
    // QDir::rmdir() refuses a folder that still has content, so a cache location in use survives
    // this.
    QDir dir;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty())
        dir.rmdir(cache);
    for (const char *folder : {"/img_cache", "/web_cache", "/messages"})
        dir.rmdir(dataPath + QLatin1String(folder));
    // Each name brings its own slash: a data path "/data/app" gives "/data/app/history".
    for (const char *file : {"/history", "/contacts", "/reply", "/sess.sqlite", "/log.log", "/main.sqlite",
                             "/newContact"})
        QFile::remove(dataPath + QLatin1String(file));
}

// A queued connection finds an argument's type by the name written in the signal's signature. If
// that name is not registered, Qt prints a warning and the call is not delivered, so a new type in
// a cross-thread signal needs a line here.
void AppStartup::registerMetaTypes()
{
    registerSecretMetaTypes();
    qRegisterMetaType<QList<qint64>>("QList<qint64>");
    qRegisterMetaType<short>("short int");
    qRegisterMetaType<unsigned long>("size_t");
    qRegisterMetaType<ChatWindowInfo>("ChatWindowInfo");
    qRegisterMetaType<QList<QSharedPointer<User>>>("QList<QSharedPointer<User>>");
    qRegisterMetaType<QList<QSharedPointer<Chat>>>("QList<QSharedPointer<Chat>>");
    // Without a name argument, the type goes in under the name of its metatype declaration.
    qRegisterMetaType<QSharedPointer<Message>>();
    qRegisterMetaType<TrayWidget *>();
    qRegisterMetaType<QMap<quint64, Message::Status>>("QMap<quint64,Message::Status>");
    qRegisterMetaType<HistoryRequest>("HistoryRequest");
    qRegisterMetaType<QList<QSharedPointer<Message>>>("QList<QSharedPointer<Message>>");
    qRegisterMetaType<QList<quint64>>("QList<quint64>");
    qRegisterMetaType<QList<quint32>>("QList<quint32>");
    qRegisterMetaType<QList<QSharedPointer<Device>>>("QList<QSharedPointer<Device>>");
    qRegisterMetaType<QSharedPointer<Device>>("QSharedPointer<Device>");
    qRegisterMetaType<QSharedPointer<QByteArray>>("QSharedPointer<QByteArray>");
    qRegisterMetaType<StickerManager::PackMap>(" QHash<quint32, QSharedPointer<StickerManager::StickerPack>>");
    qRegisterMetaType<MessageData>("MessageData");
    qRegisterMetaType<QHash<quint32, QWeakPointer<User>>>("QHash<quint32,QWeakPointer<User>>");
}

// The translators stay the caller's and must live as long as their texts are needed, because a
// destroyed QTranslator drops out of the application.
void AppStartup::loadTranslators(QTranslator *translators[3], const QString &language)
{
    const char *const prefixes[3] = {":/zelvo_", ":/qt_", ":/qtbase_"};
    for (int i = 0; i < 3; ++i)
        translators[i]->load(QLatin1String(prefixes[i]) + language, QString(), QString(), QString());
    // Qt asks the translator installed last first, so ":/qtbase_" is searched before ":/qt_" and
    // ":/zelvo_". One whose file did not load has no texts, and the search moves on to the next.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::installTranslator(translators[i]);
}
