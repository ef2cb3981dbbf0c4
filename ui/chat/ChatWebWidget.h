#pragma once

#include <QWebView>

// The history view of a chat window: the chat page in a web view that a style sheet can style.
//
// GUI thread.
class ChatWebWidget : public QWebView
{
    Q_OBJECT
public:
    explicit ChatWebWidget(QWidget *parent = nullptr);
    // Loads an empty page and forgets the navigation history.
    ~ChatWebWidget() override;

    // Shows or hides the page's full-page loading overlay.
    void showLoading(bool show);

protected:
    void paintEvent(QPaintEvent *event) override;
};
