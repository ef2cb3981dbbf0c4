#pragma once

#include <QDate>
#include <QWidget>

class QLineEdit;
class QPushButton;

// The in-chat search bar of a chat window: a search line, a calendar button and the up,
// down and close arrows. Searching itself is the window's.
//
// GUI thread.
class SearchWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SearchWidget(QWidget *parent = nullptr);

signals:
    // forward: toward older messages. fromServerId is always 0 from the bar.
    void search(QString text, bool forward, qlonglong fromServerId);
    void dateSearch(QDate date);
    void closed();

public slots:
    // Marks the search line red-framed (through the style sheet's "error" property).
    void setNotFound(bool notFound);
    void closeSearch();
    // Runs the date dialog; an accepted day is emitted as dateSearch.
    void showCalender();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QPushButton *makeButton(const QString &icon);

    QLineEdit *searchEdit = nullptr;
    QPushButton *forwardButton = nullptr;
    QPushButton *backButton = nullptr;
    QPushButton *closeButton = nullptr;
    // The direction of the last arrow used.
    bool searchForward = true;
};
