#pragma once

#include "tools/testserver/ServerState.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

class TestServer;

// Sticker packs: the actions "get_stickers" and "configure_stickers" and the images under
// "/sticker/" ("/sticker/<pack>" the pack's icon, "/sticker/<pack>/<sticker>" a sticker).
// - "get_stickers" answers {"event":"got_stickers"} plus, when the catalogue changed after
//   "if_updated_since" or the user's configuration after "if_configured_since", "stickers"
//   (the user's installed packs in the user's order, then the others by id), "last_updated"
//   and "last_configured".
// - "configure_stickers" takes "enabled_pack_ids" (known pack ids, in order) as the user's
//   installed packs and answers {"event":"stickers_configured","enabled_pack_ids","time"},
//   pushed to the user's other connections as well.
// Both need a signed-in connection. Server thread only (a ServerState part).
class StickerSite : public ServerState::Part
{
public:
    struct Pack {
        quint32 id = 0;
        QJsonObject titles;  // language code to title
        QList<quint32> stickerIds;
        bool isNew = false;
        QByteArray icon;     // served as it is; empty: 404
        QHash<quint32, QByteArray> images;
    };

    static QString prefix() { return QStringLiteral("/sticker/"); }

    // Adds or replaces a pack; the catalogue's "last_updated" moves on.
    void publishPack(const Pack &pack);
    void clear();
    const Pack *pack(quint32 id) const;
    quint32 lastUpdated() const { return m_lastUpdated; }

    // The user's installed packs and when they were configured (0: never).
    QList<quint32> enabledPacks(quint32 userId) const;
    quint32 configuredAt(quint32 userId) const;
    // Returns the time given to the configuration.
    quint32 configure(quint32 userId, const QList<quint32> &enabled);

    QJsonObject configuration(quint32 userId) const;

    // The packs with their images ("pack/<id>"), the catalogue's time ("last_updated") and
    // each user's configuration ("user/<id>").
    bool record(const QString &key, QByteArray *value) const override;
    QStringList keys() const override;
    void restore(const ServerState::Records &records) override;

private:
    struct UserConfig {
        QList<quint32> enabled;
        quint32 time = 0;
    };
    // A time in seconds that is later than previous.
    static quint32 nextTime(quint32 previous);

    QMap<quint32, Pack> m_packs;
    QHash<quint32, UserConfig> m_users;
    quint32 m_lastUpdated = 0;
};

void registerStickerSite(TestServer &server);
