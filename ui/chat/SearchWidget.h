#pragma once

#include <QDate>
#include <QWidget>

// The in-chat search bar of a chat window. GUI thread.
class SearchWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SearchWidget(QWidget *parent = nullptr);

signals:
    void search(QString text, bool forward, qlonglong fromServerId);
    void dateSearch(QDate date);
    void closed();
};
