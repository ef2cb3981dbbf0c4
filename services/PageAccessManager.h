#pragma once

#include "transport/NetworkAccessManager.h"

// What the chat page may load: its own resources (qrc:), data: and file: URLs, and https from
// the service's server through the pinned manager. Everything else (outside hosts, plain
// http) fails at once, so a message cannot make the page fetch from anywhere.
//
// GUI thread.
class PageAccessManager : public NetworkAccessManager
{
    Q_OBJECT
public:
    explicit PageAccessManager(QObject *parent = nullptr);

    static bool isAllowed(const QUrl &url);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;
};
