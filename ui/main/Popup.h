#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>

class QLabel;
class QTextBrowser;

// One notification pop-up: avatar, title, sender and text, and a close button.
// A press on it emits clicked() with its data and closes it. Title and body are
// plain text, so a peer's name or message never renders as markup.
//
// GUI thread.
class Popup : public QWidget
{
    Q_OBJECT

public:
    explicit Popup(const QString &avatar, QWidget *parent = nullptr);

    void setData(const QVariant &data);
    QVariant getData() const;

signals:
    void clicked(QVariant data);

public slots:
    void setText(QString text);
    void setTitle(QString text);
    void setUsername(QString text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void updateBody();
    // The size, in device pixels, the body's emoji are drawn for.
    int emojiPixels() const;
    // The start of text that fills the body's lines; the rest would never show.
    QString shownPart(const QString &text) const;

    QTextBrowser *bodyView = nullptr;
    QLabel *popupTitleLabel = nullptr;
    QVariant popupData;
    QString popupText;
    QString popupUsername;
    QWidget *panel = nullptr;
};
