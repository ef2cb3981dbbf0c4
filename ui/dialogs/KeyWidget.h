#pragma once

#include <QPoint>
#include <QSharedPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class User;

// Key verification of one contact: the key text both sides compute from their
// Ed25519 public keys, a field to compare it with the text the contact sent over
// another channel, and the trust button.
//
// GUI thread.
class KeyWidget : public QWidget
{
    Q_OBJECT

public:
    explicit KeyWidget(QWidget *parent = nullptr);

    void setData(const QSharedPointer<User> &user);
    void hideTrustButton();

signals:
    void trustClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void onTextChanged(QString text);

private:
    // The grouped upper-case hex of the byte-wise XOR of the two keys: the same text on
    // both sides. Empty unless both keys are exactly 32 bytes.
    static QString keyText(const QByteArray &contactKey, const QByteArray &ownKey);
    void onTrustButton();
    // Leaves only the notice and the contact's details: nothing to compare.
    void showNoticeOnly(const QString &name);

    QPoint dragOffset;
    bool dragging = false;
    QPushButton *trustButton;
    QLabel *noticeLabel;
    QLabel *keyLabel;
    QLabel *descriptionLabel;
    QLabel *instructionLabel;
    QLabel *warningLabel;
    QPushButton *copyButton;
    QLabel *compareResultLabel;
    QLineEdit *compareEdit;
    QTextBrowser *detailsBox;
};
