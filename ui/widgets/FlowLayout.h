#pragma once

#include <QLayout>
#include <QList>
#include <QStyle>

// Places its items left to right and wraps them into further rows; its height follows
// the available width. Holds widget items only (a negative spacing asks the item
// widget's style). GUI thread.
class FlowLayout : public QLayout
{
public:
    // A negative spacing lets the style decide.
    FlowLayout(int margin = -1, int hSpacing = -1, int vSpacing = -1);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    Qt::Orientations expandingDirections() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    int horizontalSpacing() const;
    int verticalSpacing() const;

private:
    // The one margin of all four sides, -1 when they differ (QLayout's margin()).
    int singleMargin() const;
    int smartSpacing(QStyle::PixelMetric pm) const;
    // Returns the height the items need within rect; moves them unless testOnly.
    int doLayout(const QRect &rect, bool testOnly) const;

    QList<QLayoutItem *> layoutItems;
    int horizontalSpace;
    int verticalSpace;
};
