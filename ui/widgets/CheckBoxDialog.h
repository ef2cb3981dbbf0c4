#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;

// A question with one optional check box and Ok/Cancel; used to confirm deletions.
// Read isCheked() only after exec() returned Accepted. GUI thread.
class CheckBoxDialog : public QDialog
{
public:
    explicit CheckBoxDialog(QWidget *parent = nullptr);

    void setText(const QString &text);
    void setCheckBoxText(QString text);
    void setCheckBoxVisible(bool visible);
    void setChecked(bool checked);
    bool isCheked() const;

private:
    QLabel *messageLabel;
    QCheckBox *optionCheckBox;
};
