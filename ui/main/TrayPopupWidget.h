#pragma once

#include <QPoint>
#include <QString>
#include <QVariant>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

// The column of notification pop-ups at the bottom-right corner of the primary
// screen: at most six, oldest on top, a "Hide all" button above them. It slides
// up when a pop-up is added and drops at once when one goes.
//
// GUI thread.
class TrayPopupWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TrayPopupWidget(QWidget *parent = nullptr);
    ~TrayPopupWidget() override;

    // Where the column is heading (x, y of its top-left corner).
    QPoint getTargetPos() const { return targetPos; }
    // The pop-ups shown, oldest first.
    QList<QWidget *> popups() const;

signals:
    void clicked(QVariant data);

public slots:
    int addPopup(QString title, QString text, QString username, qulonglong id, QVariant data, QString avatar);
    int addPopup(QString title, QString text, QString username, qulonglong id, QVariant data);
    int addPopup(QString title, QString text, QString username, qulonglong id);
    int addPopup(QString title, QString text, QString username);
    int addPopup(QString title, QString text);
    void closePopup(qulonglong id);
    void editPopup(qulonglong id, QString text);
    void clear();
    void updateSize();

private slots:
    void moveTo();

private:
    // Sizes the column for the pop-ups it holds and heads it for the bottom edge.
    void placeColumn();

    QPushButton *hideAllButton = nullptr;
    QVBoxLayout *popupLayout = nullptr;
    QPoint targetPos;
};
