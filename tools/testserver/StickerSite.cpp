/*
 * Answers clients about sticker packs from the packs by id, a configuration per user and one time
 * for the whole catalogue. Publishing a pack moves the catalogue's time on and configuring moves
 * the user's, and a client gets the list again only when one of the two is later than the time it
 * sends. The handlers at the top are plain functions that reach the site through the server's
 * state. publishPack, configure and clear touch the keys of what they change; record later gives
 * the values to save, and restore fills the site from them.
 */
#include "tools/testserver/StickerSite.h"

#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/WireNumber.h"

#include <QDateTime>
#include <QJsonArray>
#include <QStringList>

#include <algorithm>

namespace {

QJsonObject getStickers(RequestContext &context, const QJsonObject &request)
{
    const quint32 userId = context.userId();
    quint32 updatedSince = 0;
    quint32 configuredSince = 0;
    if (!WireNumber::read(request.value(QStringLiteral("if_updated_since")), &updatedSince))
        return TestServer::errorReply(QStringLiteral("invalid_request.if_updated_since"));
    if (!WireNumber::read(request.value(QStringLiteral("if_configured_since")), &configuredSince))
        return TestServer::errorReply(QStringLiteral("invalid_request.if_configured_since"));

    const StickerSite &site = context.state().part<StickerSite>();
    QJsonObject reply{{QStringLiteral("event"), QStringLiteral("got_stickers")}};
    // Strictly less, so a client that sends back the times it was given gets the bare event: with
    // 100 and 50 on both sides nothing is sent. One later time is enough for the full list, as it
    // mixes catalogue and configuration. A user who never configured has time 0, which is below no
    // client's time.
    if (updatedSince < site.lastUpdated() || configuredSince < site.configuredAt(userId)) {
        const QJsonObject configuration = site.configuration(userId);
        // The fields are copied one by one so that they stand beside "event" and not in an object
        // of their own.
        for (auto it = configuration.begin(); it != configuration.end(); ++it)
            reply.insert(it.key(), it.value());
    }
    return reply;
}

QJsonObject configureStickers(RequestContext &context, const QJsonObject &request)
{
    const quint32 userId = context.userId();
    const QJsonValue value = request.value(QStringLiteral("enabled_pack_ids"));
    if (!value.isArray())
        return TestServer::errorReply(QStringLiteral("invalid_request.enabled_pack_ids"));
    StickerSite &site = context.state().part<StickerSite>();
    QList<quint32> enabled;
    const QJsonArray ids = value.toArray();
    for (const QJsonValue &id : ids) {
        quint32 packId = 0;
        // One unknown id refuses the whole request. Nothing has been stored at this point, so the
        // earlier configuration stays as it was.
        if (!WireNumber::read(id, &packId) || !site.pack(packId))
            return TestServer::errorReply(QStringLiteral("invalid_request.enabled_pack_ids"));
        // A repeated id keeps its first place: 3, 1, 3 becomes 3, 1. An empty list is accepted and
        // leaves the user with no installed packs.
        if (!enabled.contains(packId))
            enabled.append(packId);
    }
    const quint32 time = site.configure(userId, enabled);

    QJsonArray list;
    // Built from the ids as stored, so clients see the list without repeats.
    for (quint32 id : qAsConst(enabled))
        list.append(qint64(id));
    const QJsonObject event{{QStringLiteral("event"), QStringLiteral("stickers_configured")},
                            {QStringLiteral("enabled_pack_ids"), list},
                            {QStringLiteral("time"), qint64(time)}};
    for (quint64 other : context.state().part<ConnectionRegistry>().connectionsOfUser(userId)) {
        // The asking connection gets the same event as its reply, and would otherwise receive it
        // twice.
        if (other != context.connectionId())
            context.server().push(other, event);
    }
    return event;
}

HttpResponse serveImage(ServerState &state, const HttpRequest &request)
{
    if (request.method != QLatin1String("GET"))
        return HttpResponse{405, "text/plain", QByteArray()};
    const StickerSite &site = state.part<StickerSite>();
    // "/sticker/7/3" leaves "7" and "3". Empty parts are kept, so "/sticker/7/" has a second part
    // that is no number and ends in 404 instead of giving the icon.
    const QStringList parts = request.path.mid(StickerSite::prefix().size()).split(QLatin1Char('/'));
    quint32 packId = 0;
    quint32 stickerId = 0;
    bool packOk = false;
    packId = parts.value(0).toUInt(&packOk);
    const StickerSite::Pack *pack = packOk ? site.pack(packId) : nullptr;
    QByteArray image;
    if (pack && parts.size() == 1) {
        image = pack->icon;
    } else if (pack && parts.size() == 2) {
        bool stickerOk = false;
        stickerId = parts.at(1).toUInt(&stickerOk);
        if (stickerOk)
            image = pack->images.value(stickerId);
    }
    // An unknown pack or sticker, a part that is no number and a path with too many parts all
    // leave the image empty and end here.
    if (image.isEmpty())
        return HttpResponse{404, "text/plain", QByteArray()};
    return HttpResponse{200, "image/png", image};
}

// The three functions from here on fix the names under which records are saved. record and restore
// take the names apart again at the slash, so a new form has to be changed there too, and files
// already saved still hold the old one.
QString lastUpdatedKey()
{
    return QStringLiteral("last_updated");
}

QString packKey(quint32 id)
{
    return QStringLiteral("pack/%1").arg(id);
}

QString userKey(quint32 userId)
{
    return QStringLiteral("user/%1").arg(userId);
}

} // namespace

quint32 StickerSite::nextTime(quint32 previous)
{
    // Two changes within a second, or a clock set back, still give a later time: after 1000, a
    // clock at 1000 or 990 gives 1001 and one at 1005 gives 1005. With equal times a client would
    // miss the second change.
    return std::max(quint32(QDateTime::currentSecsSinceEpoch()), previous + 1);
}

void StickerSite::publishPack(const Pack &pack)
{
    // Touching only names the record; its value is asked for later through record(), so it may
    // come before the change itself.
    touch(packKey(pack.id));
    touch(lastUpdatedKey());
    // Replaces a pack of the same id as a whole, with its images; nothing of the old one is merged
    // in.
    m_packs.insert(pack.id, pack);
    m_lastUpdated = nextTime(m_lastUpdated);
}

void StickerSite::clear()
{
    // The keys are touched while the maps still list them. Afterwards record() answers false for
    // each, which has the saved rows removed.
    touch(lastUpdatedKey());
    for (const quint32 id : m_packs.keys())
        touch(packKey(id));
    for (const quint32 id : m_users.keys())
        touch(userKey(id));
    m_packs.clear();
    m_users.clear();
    m_lastUpdated = 0;
}

const StickerSite::Pack *StickerSite::pack(quint32 id) const
{
    const auto found = m_packs.constFind(id);
    // Points into m_packs, so it should not be kept past a change to the packs.
    return found == m_packs.cend() ? nullptr : &found.value();
}

QList<quint32> StickerSite::enabledPacks(quint32 userId) const
{
    // value() gives an unknown user an empty configuration without storing one; configuredAt gets
    // its 0 the same way.
    return m_users.value(userId).enabled;
}

quint32 StickerSite::configuredAt(quint32 userId) const
{
    return m_users.value(userId).time;
}

quint32 StickerSite::configure(quint32 userId, const QList<quint32> &enabled)
{
    touch(userKey(userId));
    // Makes the entry on the user's first configuration. The ids are stored unchecked and in the
    // given order; configureStickers has checked them and dropped repeats.
    UserConfig &config = m_users[userId];
    config.enabled = enabled;
    config.time = nextTime(config.time);
    return config.time;
}

QJsonObject StickerSite::configuration(quint32 userId) const
{
    const QList<quint32> enabled = enabledPacks(userId);
    QList<quint32> order;
    // Enabled ids without a pack are left out, so each id in order has one to describe.
    for (quint32 id : enabled) {
        if (m_packs.contains(id))
            order.append(id);
    }
    // QMap runs by ascending id, which orders the rest: with packs 1, 2 and 5 and 5, 2 enabled,
    // the list is 5, 2, 1.
    for (auto it = m_packs.cbegin(); it != m_packs.cend(); ++it) {
        if (!enabled.contains(it.key()))
            order.append(it.key());
    }
    QJsonArray list;
    for (quint32 id : qAsConst(order)) {
        // In a const method this is a copy that the reference keeps alive; nothing is added to the
        // map.
        const Pack &pack = m_packs[id];
        QJsonArray stickerIds;
        for (quint32 stickerId : pack.stickerIds)
            stickerIds.append(qint64(stickerId));
        // Ids go through qint64 because QJsonValue has no constructor for unsigned numbers.
        list.append(QJsonObject{{QStringLiteral("pack_id"), qint64(id)},
                                {QStringLiteral("enabled"), enabled.contains(id)},
                                {QStringLiteral("is_new"), pack.isNew},
                                {QStringLiteral("title"), pack.titles},
                                {QStringLiteral("sticker_ids"), stickerIds}});
    }
    return QJsonObject{{QStringLiteral("stickers"), list},
                       {QStringLiteral("last_updated"), qint64(m_lastUpdated)},
                       {QStringLiteral("last_configured"), qint64(configuredAt(userId))}};
}

bool StickerSite::record(const QString &key, QByteArray *value) const
{
    if (key == lastUpdatedKey()) {
        // Without one, the catalogue was never updated.
        *value = QByteArray::number(m_lastUpdated);
        // False tells the caller that there is no such record, whatever was put into value.
        return m_lastUpdated != 0;
    }
    const QString kind = key.section(QLatin1Char('/'), 0, 0);
    bool ok = false;
    // Takes all that follows the first slash: "pack/7" gives 7, while "pack" or "pack/7/x" is no
    // number and so no record.
    const quint32 id = key.section(QLatin1Char('/'), 1).toUInt(&ok);
    if (!ok)
        return false;
    if (kind == QLatin1String("pack") && m_packs.contains(id)) {
        const Pack &pack = m_packs[id];
        QJsonArray ids;
        for (const quint32 sticker : pack.stickerIds)
            ids.append(qint64(sticker));
        // JSON holds text only, hence base64 for the bytes and strings for the ids. QJsonObject
        // sorts its keys, so the changing order of a QHash does not reach the record; otherwise an
        // unchanged pack could look changed to StateFile::collect.
        QJsonObject images;
        for (auto it = pack.images.constBegin(); it != pack.images.constEnd(); ++it)
            images.insert(QString::number(it.key()), QString::fromLatin1(it.value().toBase64()));
        *value = ServerState::record(QJsonObject{{"titles", pack.titles},
                                                 {"sticker_ids", ids},
                                                 {"is_new", pack.isNew},
                                                 {"icon", QString::fromLatin1(pack.icon.toBase64())},
                                                 {"images", images}});
        return true;
    }
    if (kind == QLatin1String("user") && m_users.contains(id)) {
        const UserConfig &config = m_users[id];
        QJsonArray enabled;
        for (const quint32 pack : config.enabled)
            enabled.append(qint64(pack));
        *value = ServerState::record(QJsonObject{{"enabled", enabled}, {"time", qint64(config.time)}});
        return true;
    }
    return false;
}

// Has to list just the keys for which record() answers true, as StateFile::lagging compares the
// two with the file; so the time is left out at 0 here too.
QStringList StickerSite::keys() const
{
    QStringList keys;
    if (m_lastUpdated != 0)
        keys << lastUpdatedKey();
    for (auto it = m_packs.constBegin(); it != m_packs.constEnd(); ++it)
        keys << packKey(it.key());
    for (auto it = m_users.constBegin(); it != m_users.constEnd(); ++it)
        keys << userKey(it.key());
    return keys;
}

void StickerSite::restore(const ServerState::Records &records)
{
    // Expects an empty site, since the id lists below are appended to. Nothing is touched, as what
    // comes from the file is no change to save.
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        const QString kind = it.key().section(QLatin1Char('/'), 0, 0);
        // "last_updated" has no slash and gives 0 here, which its branch does not use; its value
        // is a plain number and not an object.
        const quint32 id = it.key().section(QLatin1Char('/'), 1).toUInt();
        const QJsonObject o = ServerState::recordObject(it.value());
        if (kind == QLatin1String("last_updated")) {
            m_lastUpdated = it.value().toUInt();
        } else if (kind == QLatin1String("pack")) {
            Pack &pack = m_packs[id];
            // The id is kept only in the key, not in the record's value.
            pack.id = id;
            pack.titles = o.value("titles").toObject();
            // A double holds each quint32 exactly, while toInt would give 0 for an id above
            // 2147483647.
            for (const QJsonValue &sticker : o.value("sticker_ids").toArray())
                pack.stickerIds.append(quint32(sticker.toDouble()));
            pack.isNew = o.value("is_new").toBool();
            pack.icon = QByteArray::fromBase64(o.value("icon").toString().toLatin1());
            const QJsonObject images = o.value("images").toObject();
            for (auto image = images.constBegin(); image != images.constEnd(); ++image)
                pack.images.insert(image.key().toUInt(), QByteArray::fromBase64(image.value().toString().toLatin1()));
        } else if (kind == QLatin1String("user")) {
            UserConfig &config = m_users[id];
            for (const QJsonValue &pack : o.value("enabled").toArray())
                config.enabled.append(quint32(pack.toDouble()));
            config.time = quint32(o.value("time").toDouble());
        }
    }
}

void registerStickerSite(TestServer &server)
{
    // Both actions work on the configuration of context.userId(), so they are registered for
    // signed-in connections.
    server.registerAction(QStringLiteral("get_stickers"), TestServer::Access::SignedIn, getStickers);
    server.registerAction(QStringLiteral("configure_stickers"), TestServer::Access::SignedIn, configureStickers);
    server.registerHttpRoute(StickerSite::prefix(), serveImage);
}
