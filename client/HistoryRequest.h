#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// One request for a page of a chat's history. The type, the search text and the date stay
// in the client: they say what the chat does with the page once it is stored.
struct HistoryRequest {
    enum Type {
        Unset = -1,
        FullHistory = 0,
        NewMessages = 1,
        Page = 2,
        TextSearch = 3,
        DateSearch = 4,
    };

    int type = Unset;
    uint chatId = 0;
    quint64 relativeTo = 0;
    uint amount = 0;
    // Where the server page stops; 0 for no bound.
    quint64 boundedBy = 0;
    bool inclusive = false;
    // Older messages than relativeTo; newer ones when false.
    bool above = false;
    bool newerFirst = false;
    QString searchText;
    QDateTime date;
    // Fetches messages the store could not take: the chat keeps the pages in the store and
    // says missedMessagesStored when the stretch is complete, instead of answering a page. Its
    // gap fills carry it too, so that each goes on with the fetch whatever else runs.
    bool refetch = false;
};

Q_DECLARE_METATYPE(HistoryRequest)
