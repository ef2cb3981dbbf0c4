/*
 * Filters the requests of a page by overriding createRequest, the one place through which a
 * network access manager's requests pass. Refused requests still get a reply object, one that
 * fails, so the caller needs no special case.
 */
#include "services/PageAccessManager.h"

#include "core/BuiltInCa.h"
#include "core/Logging.h"

#include <QNetworkRequest>
#include <QUrl>

PageAccessManager::PageAccessManager(QObject *parent)
    : NetworkAccessManager(parent)
{
}

bool PageAccessManager::isAllowed(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("qrc") || scheme == QLatin1String("data") || scheme == QLatin1String("file"))
        return true;
    // The whole host name must match, so a subdomain of the server is refused.
    return scheme == QLatin1String("https")
        && url.host().compare(BuiltInCa::serverHost(), Qt::CaseInsensitive) == 0;
}

QNetworkReply *PageAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                QIODevice *outgoingData)
{
    // Only GET passes; a POST to an allowed address is blocked too.
    if (op == GetOperation && isAllowed(request.url()))
        return NetworkAccessManager::createRequest(op, request, outgoingData);
    qCDebug(lcUi) << "chat page: blocked a load of scheme" << request.url().scheme();
    // An empty URL fails at once with ProtocolUnknownError, without touching the network.
    return NetworkAccessManager::createRequest(GetOperation, QNetworkRequest(QUrl()), nullptr);
}
