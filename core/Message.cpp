/*
 * Keeps one chat message's state and turns it into a parsed file description, a displayable
 * sentence, a countdown and updates to its stored row. Text enters through setText, which fills
 * the derived file and voice fields under the same lock their getters take. Transfer changes are
 * kept in memory first; they and the expiry then reach the store through Qt's by-name calls, with
 * storeObject choosing the receiver. Setting the status to Read queues the countdown, so the
 * lifetime has to be in place before that queued call runs.
 */
#include "core/Message.h"

#include "core/JsonNumbers.h"
#include "core/Logging.h"
#include "core/RunOnThread.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "core/Utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <limits>

// The explicit length is needed because a plain C string would end at the first zero byte. The
// literal is split because "f" is a hex digit and would otherwise be read as part of the \x00
// escape. 2 + 4 + 2 bytes make 8.
const QByteArray Message::fileSignature = QByteArray("\x00\x00" "file" "\x00\x00", 8);

namespace {
// QTimer intervals are signed 32-bit milliseconds: longer lifetimes run in
// chain periods of this many seconds first.
constexpr quint32 maxTimerSeconds = 2147483;

QPointer<QObject> storeReplacement;
std::atomic<Message::StoreProvider> storeProvider{nullptr};
std::atomic<Message::ChatUserNameReader> chatUserNameReader{nullptr};

// Asks the provider on each call and caches nothing, so a provider set or cleared later takes
// effect at once. Null when neither a replacement nor a provider is set; callers must check.
QObject *storeObject()
{
    if (storeReplacement)
        return storeReplacement;
    const Message::StoreProvider provider = storeProvider.load();
    return provider ? provider() : nullptr;
}
} // namespace

// The date starts as the current UTC time and stands until setDate replaces it.
Message::Message(quint64 uniqueId, QObject *parent)
    : QObject(parent)
    , uniqueId(uniqueId)
    , date(QDateTime::currentDateTimeUtc())
{
}

Message::~Message() = default;

void Message::setStoreForTesting(QObject *store)
{
    storeReplacement = store;
}

void Message::setStoreProvider(StoreProvider provider)
{
    storeProvider.store(provider);
}

void Message::setChatUserNameReader(ChatUserNameReader reader)
{
    chatUserNameReader.store(reader);
}

// A virtual id is signed, so a negative one wraps on return: -1 comes back as
// 18446744073709551615. Callers that need an id the server knows must pass realOnly and treat 0 as
// none.
quint64 Message::getServerId(bool realOnly) const
{
    if (serverId != 0)
        return serverId;
    return realOnly ? 0 : static_cast<quint64>(virtualServerId);
}

void Message::setServerId(const quint64 &value)
{
    serverId = value;
    virtualServerId = static_cast<qint64>(value);
}

bool Message::IsFromMe() const
{
    return fromId == User::getMyId();
}

QDateTime Message::getDate() const
{
    return date.addMSecs(User::getMyDeltaTime()).toLocalTime();
}

qint64 Message::getDateMs() const
{
    return date.toMSecsSinceEpoch() + User::getMyDeltaTime();
}

// Returns a copy taken under the lock. QByteArray shares its data until one side is written, so
// the caller's copy stays intact when setText runs later.
QByteArray Message::getText() const
{
    QMutexLocker locker(&textMutex);
    return text;
}

bool Message::isFile() const
{
    QMutexLocker locker(&textMutex);
    return file;
}

QString Message::getFilename() const
{
    QMutexLocker locker(&textMutex);
    return fileName;
}

QString Message::getFileIcon() const
{
    QMutexLocker locker(&textMutex);
    return fileIcon;
}

bool Message::isVoice() const
{
    QMutexLocker locker(&textMutex);
    return voice;
}

QJsonArray Message::getVoicePeaks() const
{
    QMutexLocker locker(&textMutex);
    return voicePeaks;
}

int Message::getDuration() const
{
    QMutexLocker locker(&textMutex);
    return duration;
}

// QVector::value gives an empty array for a negative or too large index, where operator[] would
// assert.
QByteArray Message::getImageCache(int n) const
{
    return imageCache.value(n);
}

bool Message::hasImageCache(int n) const
{
    return !getImageCache(n).isEmpty();
}

// Repeating the current status does nothing. The countdownStarted flag is set only once
// startDeathTimer really begins, so a Read without a lifetime does not use up the one start.
void Message::setStatus(Message::Status value, bool doNotStartTimer)
{
    if (value == status)
        return;
    status = value;
    // Queued: the status may be set from another thread than the timers', and a lifetime
    // queued there just before must be in place when the countdown looks at it.
    if (!doNotStartTimer && value == Read && !countdownStarted)
        queueOnThreadOf(this, [this] { startDeathTimer(); });
}

// The timers are made once, as children that are destroyed with the message. A later call only
// replaces the number of seconds; it does not restart a timer that is already running.
void Message::setDeathTime(uint seconds)
{
    ZELVO_CHECK_THREAD(this);
    lifetime = seconds;
    if (seconds == 0 || deathTimer)
        return;
    deathTimer = new QTimer(this);
    deathTimer->setSingleShot(true);
    chainTimer = new QTimer(this);
    chainTimer->setSingleShot(true);
    connect(chainTimer, &QTimer::timeout, this, &Message::startDeathTimer);
    // Slots run in the order they were connected: the removal is queued with this message's id
    // before deleteMe tells listeners that the object may go.
    connect(deathTimer, &QTimer::timeout, this, &Message::onDeathTimerTimeout);
    connect(deathTimer, &QTimer::timeout, this, &Message::deleteMe);
}

// Also the slot of chainTimer, so it runs again after each long period until the rest fits one
// timer. For 3000000 seconds, the first call leaves 852517 and waits the longest interval; the
// second starts deathTimer with 852517000 ms. The lifetime field is reduced on the way, so
// getDeathTime then reports the remainder.
void Message::startDeathTimer()
{
    ZELVO_CHECK_THREAD(this);
    if (lifetime == 0 || !deathTimer)
        return;
    countdownStarted = true;
    // The largest value let through gives 2147483000 ms, just under the int limit of 2147483647,
    // so the multiplication cannot overflow.
    if (lifetime <= maxTimerSeconds) {
        deathTimer->start(static_cast<int>(lifetime) * 1000);
    } else {
        lifetime = qMax<quint32>(lifetime - maxTimerSeconds, 1);
        chainTimer->start(std::numeric_limits<int>::max());
    }
}

void Message::onDeathTimerTimeout()
{
    QObject *store = storeObject();
    // By name: core knows no store type, and the store takes this call by name.
    if (!store
        || !QMetaObject::invokeMethod(store, "removeMessageByLocalId", Qt::QueuedConnection,
                                      Q_ARG(quint64, uniqueId)))
        qCWarning(lcChat) << "Message: could not queue the removal of expired message" << uniqueId;
}

// With emitUpdate false only the fields in memory change: no signal is sent and the store is not
// written.
void Message::setProgress(float value, qint64 transferredBytes, QByteArray lastiv, bool emitUpdate)
{
    progress.store(value);
    lastIv = lastiv;
    this->transferredBytes = transferredBytes;
    if (!emitUpdate)
        return;
    emit fileProgressChanged();
    updateStoredFileData(lastiv);
}

void Message::setFileTranserFinished(QString filename)
{
    transferring = false;
    qCDebug(lcChat) << "File transfer finished for message" << uniqueId;
    // An empty name keeps the path set earlier.
    if (!filename.isEmpty())
        filePath = filename;
    progress.store(1.0f);

    // Taken before renewLocalId changes uniqueId, since listeners still know the message by the
    // old id.
    const quint64 oldId = uniqueId;
    renewLocalId();

    // The error is cleared and the id renewed before the store call, because updateStoredFileData
    // reads both fields at the moment it queues.
    transferError = QLatin1String("");
    updateStoredFileData(QByteArray());
    emit fileTransferFinished(oldId);
}

// newId starts equal to oldId, so a missing store or a failed call ends as "unchanged" and returns
// false without touching the id. Only a different, non-zero id is taken over and announced.
bool Message::renewLocalId()
{
    const quint64 oldId = uniqueId;
    quint64 newId = oldId;
    // By name, direct on this (the store's) thread: core knows no store type.
    if (QObject *store = storeObject())
        QMetaObject::invokeMethod(store, "updateMessageId", Qt::DirectConnection, Q_RETURN_ARG(quint64, newId),
                                  Q_ARG(quint64, oldId));
    // 0 means the row was gone: keep the id rather than take one no row has.
    if (newId == 0)
        qCWarning(lcChat) << "Message: no stored row to renumber for message" << oldId;
    if (newId == 0 || newId == oldId)
        return false;
    uniqueId = newId;
    emit localIdRenewed(oldId);
    return true;
}

// An empty error clears the previous one: it is still written to the store, but no error signal is
// sent.
void Message::setFileTranserError(QString error, bool emitUpdates)
{
    transferring = false;
    transferError = error;
    if (!emitUpdates)
        return;
    if (!error.isEmpty())
        emit fileTransferError(uniqueId);
    updateStoredFileData(QByteArray());
}

// Queued arguments are copied here, so the store later receives the values of this moment even if
// the message has changed since.
void Message::updateStoredFileData(const QByteArray &iv)
{
    QObject *store = storeObject();
    // By name: core knows no store type, and the store takes this call by name.
    if (!store
        || !QMetaObject::invokeMethod(store, "updateMessageFileData", Qt::QueuedConnection,
                                      Q_ARG(quint64, uniqueId), Q_ARG(float, getProgress()),
                                      Q_ARG(QString, filePath), Q_ARG(QByteArray, iv),
                                      Q_ARG(qint64, transferredBytes), Q_ARG(QString, transferError)))
        qCWarning(lcChat) << "Message: could not queue the file data of message" << uniqueId;
}

// The lock is held through the whole parse, so no getter sees new text with an old file name.
// QMutex is not recursive by default: calling a locking getter such as isFile() from here would
// deadlock. getFileIconByFilename is static and takes no lock.
void Message::setText(const QByteArray &value)
{
    QMutexLocker locker(&textMutex);
    text = value;
    file = value.contains(fileSignature);
    if (!file)
        return;

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value.mid(fileSignature.size()), &error);
    if (!document.isObject())
        qCWarning(lcChat) << "Message: unreadable file description in message" << uniqueId << error.errorString();
    // An unreadable description yields an empty object, so the reads below give an empty name, the
    // general icon and no voice data.
    const QJsonObject description = document.object();

    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    fileName = description.value(QLatin1String("name")).toString().remove(lineBreaks);
    fileIcon = getFileIconByFilename(fileName);
    voice = description.value(QLatin1String("type")).toString() == QLatin1String("voice");
    if (voice) {
        voicePeaks = description.value(QLatin1String("volume_peaks")).toArray();
        const double seconds = description.value(QLatin1String("duration")).toDouble();
        // The range is checked before the cast because converting a double that does not fit an
        // int is undefined. 12.7 becomes 12; negative, huge or NaN values become 0.
        duration = seconds > 0 && seconds < std::numeric_limits<int>::max() ? static_cast<int>(seconds) : 0;
    }
}

// Compares the end of the name, ignoring case, and the first match wins: "Photo.JPG" gets the
// image icon. Most entries have no dot; ".h" has one so that a file named "graph" is not taken for
// code. Names without a match, empty ones included, get the general icon.
QString Message::getFileIconByFilename(const QString &fileName)
{
    struct IconRow
    {
        QStringList suffixes;
        QString icon;
    };
    static const QVector<IconRow> table = {
        {{"zip", ".7z", ".gz", "bz2", ".xz"}, ":/icons/fileicons/file_zip.png"},
        {{"rar"}, ":/icons/fileicons/file_rar.png"},
        {{"png", "jpeg", "bmp", "gif", "tif", "tiff", "jpg", "dds", "tga", "jfif", "jpe", "webp"},
         ":/icons/fileicons/file_img.png"},
        {{"doc", "docx", "odt", "docm"}, ":/icons/fileicons/file_doc.png"},
        {{"pdf"}, ":/icons/fileicons/file_pdf.png"},
        {{"ppt", "pptx"}, ":/icons/fileicons/file_ppt.png"},
        {{"xls", "xlsx", "ods", "xlsm", "xlsb"}, ":/icons/fileicons/file_xls.png"},
        {{"txt"}, ":/icons/fileicons/file_txt.png"},
        {{"cpp", ".h", "hpp", ".c", "js", "htm", "html", "json", "java", "class", "php", "jsp", ".cc",
          ".l", ".ll", ".y", "yxx"},
         ":/icons/fileicons/file_code.png"},
        {{"mp3", "wav", "wma", "flac", "m4a", "mpc", "oga", "mogg", "vox", "iklax", "gsm", "m4b"},
         ":/icons/fileicons/file_music.png"},
        {{"mp4", "m4v", "mkv", "mov", "mp2", "m4p", "mpe", "mpeg", "mpg", "mpv", "mng", "flv", "drc",
          "avi", "avchd", "asf", "aaf", "3gp", "3g2", "mxf", "nsv", "ogg", "ogv", "qt", "rm", "rmvb",
          "roq", "svi", "vob", "webm", "wmv", "yuv"},
         ":/icons/fileicons/file_video.png"},
    };
    for (const IconRow &row : table) {
        for (const QString &suffix : row.suffixes) {
            if (fileName.endsWith(suffix, Qt::CaseInsensitive))
                return row.icon;
        }
    }
    return QStringLiteral(":/icons/fileicons/file_format.png");
}

QString Message::getTextFromChatEvent(const QSharedPointer<Message> &message, const QSharedPointer<Chat> &chat)
{
    if (!message)
        return QString();
    const QByteArray bytes = message->getText();
    if (!message->isSystem()) {
        // A file message opens with a zero byte, so its text here is empty.
        const int end = bytes.indexOf('\0');
        return QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
    }

    // Bytes that are not a JSON object give an empty one, whose missing type falls through to
    // "Unknown event".
    const QJsonObject event = QJsonDocument::fromJson(bytes).object();
    // The user's own id comes first, then the chat's name for the user; without a chat or a
    // reader, id 42 becomes "User42".
    const auto nameOf = [&chat](uint userId) {
        if (userId == User::getMyId())
            return User::getMyName();
        const ChatUserNameReader reader = chatUserNameReader.load();
        if (chat && reader)
            return reader(chat.data(), userId);
        return QCoreApplication::translate("Chat", "User%0").arg(userId);
    };
    const QString sender = nameOf(message->getFromId());
    const QJsonArray ids = event.value(QLatin1String("participant_ids")).toArray();
    QStringList names;
    for (const QJsonValue &id : ids)
        names.append(nameOf(JsonNumbers::numberOrTextOf<quint32>(id)));

    const QString type = event.value(QLatin1String("type")).toString();
    // Both values go into one arg() call, which replaces the markers in a single pass. With
    // chained calls, a user name containing "%1" would itself be filled in.
    if (type == QLatin1String("created"))
        return tr("%0 has created the chat with %1").arg(sender, names.join(QLatin1String(", ")));
    if (type == QLatin1String("participants_joined"))
        return tr("%0 has been added to the chat by %1 ").arg(names.join(QLatin1String(", ")), sender);
    if (type == QLatin1String("participants_left")) {
        // Someone who left alone is the only participant listed and also the sender; any other
        // combination is worded as a removal.
        if (ids.size() == 1 && JsonNumbers::numberOrTextOf<quint32>(ids.first()) == message->getFromId())
            return tr("%0 has left the chat").arg(sender);
        QString list;
        for (const QString &name : qAsConst(names))
            list += name + QLatin1Char(' ');
        return tr("%0 has been removed from the chat by %1").arg(list, sender);
    }
    if (type == QLatin1String("messages_lifetime_updated")) {
        const QJsonValue lifetime = event.value(QLatin1String("messages_lifetime"));
        // Only an explicit JSON null means disabled; a lifetime of 0 is shown as a duration.
        if (lifetime.isNull())
            return tr("%0 has disabled the message lifetime limit").arg(sender);
        // Bounded to 0..2147483647 first, so the cast to int below keeps the value.
        const qint64 seconds = qBound<qint64>(0, JsonNumbers::numberOrTextOf<qint64>(lifetime),
                                              std::numeric_limits<int>::max());
        return tr("%0 has set messages lifetime to %1").arg(sender, Utils::seconds_to_DHMS(int(seconds)));
    }
    return tr("Unknown event");
}
