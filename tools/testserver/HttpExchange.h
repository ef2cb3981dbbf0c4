#pragma once

#include <QByteArray>
#include <QString>

// One plain HTTPS request to the stand-in server and its answer (no WebSocket upgrade).
struct HttpRequest {
    QString method;         // "GET", "POST", ...
    QString path;           // decoded path, e.g. "/update/version.json"
    QString query;          // the encoded query without "?", empty when none
    QByteArray contentType;
    QByteArray body;
};

struct HttpResponse {
    int status = 404;
    QByteArray contentType = "application/octet-stream";
    QByteArray body;
};
