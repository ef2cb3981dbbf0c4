#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "ui/widgets/CheckBoxDialog.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/widgets/ElidedButton.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/ShellDialog.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/main/MyDialog.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExpValidator>
#include <QScreen>
#include <QSpacerItem>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QVBoxLayout>

using Rects = QList<QRect>;
Q_DECLARE_METATYPE(Rects)
Q_DECLARE_METATYPE(QMargins)

namespace {

const char titlePattern[] = "[\\sA-Za-zА-Яа-яёЁ0-9_\\.\\,\\-@\\+\\#\\[\\]\\(\\)]{0,70}";

Rects geometries(const FlowLayout &layout)
{
    Rects rects;
    for (int i = 0; i < layout.count(); ++i)
        rects << layout.itemAt(i)->geometry();
    return rects;
}

// Paints the button as it is now, so it settles on the text it shows.
void paint(QWidget &widget)
{
    widget.grab();
    widget.grab();
}

} // namespace

class TestSharedWidgets : public QObject
{
    Q_OBJECT

private slots:
    void flowLayout_data();
    void flowLayout();
    void flowLayoutStyleSpacing();
    void elidedButton();
    void checkBoxDialog_data();
    void checkBoxDialog();
    void clearLineEdit();
    void myDialog();
    void fittedIntoTheScreen_data();
    void fittedIntoTheScreen();
    void centredThenKeptOnTheScreen();
    void placeholderKeptWhole();
};

void TestSharedWidgets::flowLayout_data()
{
    QTest::addColumn<QMargins>("margins");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<Rects>("placed");

    // Empty: the margins only, at every width.
    QTest::newRow("empty") << QMargins(4, 4, 4, 4) << 0 << QList<QSize>{} << 100 << 8 << Rects{};
    QTest::newRow("empty, narrow") << QMargins(4, 4, 4, 4) << 0 << QList<QSize>{} << 1 << 8 << Rects{};
    // The right edge is the last pixel column inside the margin (x 99 of 100).
    QTest::newRow("last pixel fits") << QMargins() << 0 << QList<QSize>{{50, 10}, {49, 10}} << 100 << 10
                                     << Rects{{0, 0, 50, 10}, {50, 0, 49, 10}};
    QTest::newRow("exact width wraps") << QMargins() << 0 << QList<QSize>{{50, 10}, {50, 10}} << 100 << 20
                                       << Rects{{0, 0, 50, 10}, {0, 10, 50, 10}};
    // Items of height 0 never make the next item wrap.
    QTest::newRow("zero-height items") << QMargins() << 0 << QList<QSize>{{120, 0}, {30, 10}, {80, 10}} << 100
                                       << 20 << Rects{{0, 0, 120, 0}, {120, 0, 30, 10}, {0, 10, 80, 10}};
    // Too wide for the area: placed at the start of its row, sticking out; the next wraps.
    QTest::newRow("oversize item") << QMargins() << 0 << QList<QSize>{{150, 10}, {30, 12}} << 100 << 22
                                   << Rects{{0, 0, 150, 10}, {0, 10, 30, 12}};
    QTest::newRow("margins and spacing") << QMargins(2, 1, 3, 4) << 5 << QList<QSize>{{40, 10}, {40, 8}, {40, 10}}
                                         << 100 << 30 << Rects{{2, 1, 40, 10}, {47, 1, 40, 8}, {2, 16, 40, 10}};
}

void TestSharedWidgets::flowLayout()
{
    QFETCH(QMargins, margins);
    QFETCH(int, spacing);
    QFETCH(QList<QSize>, sizes);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(Rects, placed);

    FlowLayout layout(-1, spacing, spacing);
    layout.setContentsMargins(margins);
    for (const QSize &size : sizes)
        layout.addItem(new QSpacerItem(size.width(), size.height()));

    const Rects before = geometries(layout);
    QCOMPARE(layout.heightForWidth(width), height);
    QCOMPARE(geometries(layout), before); // measuring moves nothing

    layout.setGeometry(QRect(0, 0, width, height));
    QCOMPARE(geometries(layout), placed);

    if (sizes.isEmpty() && margins.left() == margins.top() && margins.top() == margins.right()
        && margins.right() == margins.bottom())
        QCOMPARE(layout.minimumSize(), QSize(2 * margins.left() - 1, 2 * margins.left() - 1));
}

// With -1 and no parent the item widget's style decides the gaps.
void TestSharedWidgets::flowLayoutStyleSpacing()
{
    QWidget host; // not the layout's parent: the layout has none
    auto &first = *new QPushButton(QStringLiteral("first"), &host);
    auto &second = *new QPushButton(QStringLiteral("second"), &host);
    host.show();
    FlowLayout layout(0, -1, -1);
    QCOMPARE(layout.horizontalSpacing(), -1);
    layout.addItem(new QWidgetItem(&first));
    layout.addItem(new QWidgetItem(&second));
    layout.setGeometry(QRect(0, 0, 1000, 100));

    const int gap = first.style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
    QCOMPARE(second.geometry().x(), first.sizeHint().width() + gap);
    // The layout owns its items, not their widgets.
    while (QLayoutItem *item = layout.takeAt(0))
        delete item;
}

void TestSharedWidgets::elidedButton()
{
    const QString full = QStringLiteral("A rather long account name that cannot fit");
    ElidedButton button(full);
    button.setFixedWidth(90);
    button.show();
    paint(button);
    const QString shown = button.text();
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY(full.startsWith(shown.chopped(1)));

    // Wide again: the full text comes back, so it was kept apart from what is shown.
    button.setFixedWidth(1000);
    paint(button);
    QCOMPARE(button.text(), full);

    // An icon leaves less room for the text.
    button.setFixedWidth(90);
    paint(button);
    const QString withoutIcon = button.text();
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    button.setIcon(QIcon(pixmap));
    button.setIconSize(QSize(16, 16));
    paint(button);
    QVERIFY2(button.text().size() < withoutIcon.size(), qPrintable(button.text()));

    // A new text through the button's own setText replaces the full text.
    button.setIcon(QIcon());
    button.setText(QStringLiteral("bob"));
    paint(button);
    QCOMPARE(button.text(), QStringLiteral("bob"));
}

void TestSharedWidgets::checkBoxDialog_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("result");
    QTest::newRow("ok") << "ok" << int(QDialog::Accepted);
    QTest::newRow("cancel") << "cancel" << int(QDialog::Rejected);
    QTest::newRow("escape") << "escape" << int(QDialog::Rejected);
}

void TestSharedWidgets::checkBoxDialog()
{
    QFETCH(QString, answer);
    QFETCH(int, result);

    CheckBoxDialog dialog;
    dialog.setText(QStringLiteral("Delete?"));
    dialog.setCheckBoxText(QStringLiteral("For everyone"));
    ModalDriver driver;
    driver.answerNextDialog([&](QDialog *d) {
        d->findChild<QCheckBox *>()->click(); // the user ticks it either way
        if (answer == QLatin1String("ok"))
            ModalDriver::press(d, QDialogButtonBox::Ok);
        else if (answer == QLatin1String("cancel"))
            ModalDriver::press(d, QDialogButtonBox::Cancel);
        else
            QTest::keyClick(d, Qt::Key_Escape);
    });
    QCOMPARE(dialog.exec(), result);
    QVERIFY(driver.answered());
    QVERIFY(dialog.isCheked());
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
}

void TestSharedWidgets::clearLineEdit()
{
    QWidget window;
    auto *line = new ClearLineEdit(QIcon(), &window);
    line->setCustomPlaceHolderText(QStringLiteral("Search"));
    window.show();
    auto *clearButton = line->findChild<QToolButton *>(QStringLiteral("clearButton"));
    auto *placeHolder = line->findChild<QLabel *>(QStringLiteral("placeHolderLabel"));
    QVERIFY(clearButton && placeHolder);
    QCOMPARE(placeHolder->text(), QStringLiteral("Search"));

    const auto emptyLook = [&] { return !clearButton->isVisible() && placeHolder->isVisible(); };
    QVERIFY(emptyLook());
    QTest::keyClicks(line, QStringLiteral("a"));
    QVERIFY(clearButton->isVisible() && !placeHolder->isVisible());
    QTest::keyClick(line, Qt::Key_Backspace);
    QVERIFY(emptyLook());

    QTest::keyClicks(line, QStringLiteral("ab"));
    clearButton->click();
    QCOMPARE(line->text(), QString());
    QVERIFY(emptyLook());
}

void TestSharedWidgets::myDialog()
{
    MyDialog dialog;
    dialog.setTexts(QStringLiteral("Create chat"), QStringLiteral("Chat title:"));
    auto *validator = new QRegExpValidator(QRegExp(QString::fromUtf8(titlePattern)));
    dialog.setValidator(validator);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Create chat"));
    QCOMPARE(ModalDriver::message(&dialog), QStringLiteral("Chat title:"));
    QCOMPARE(validator->parent(), dialog.findChild<QLineEdit *>()); // the field owns it

    ModalDriver driver;
    driver.answerNextDialog([](QDialog *d) {
        // Characters outside the title rule and beyond 70 are refused as typed.
        ModalDriver::type(d->findChild<QLineEdit *>(), QStringLiteral("Ёлка! (team)") + QString(80, QLatin1Char('x')));
        ModalDriver::press(d, QDialogButtonBox::Ok);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    const QString expected = QStringLiteral("Ёлка (team)") + QString(70 - 11, QLatin1Char('x'));
    QCOMPARE(dialog.getNewValue(), expected);
}

// A frame is moved into the area, shrunk where larger (never below its minimum); what still
// does not fit keeps its top-left corner (the title bar) in the area.
void TestSharedWidgets::fittedIntoTheScreen_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("fitted");
    const QSize none(0, 0);
    QTest::newRow("inside") << QRect(100, 100, 300, 200) << none << QRect(100, 100, 300, 200);
    QTest::newRow("left of it") << QRect(-489, 100, 300, 200) << none << QRect(0, 100, 300, 200);
    QTest::newRow("below it") << QRect(100, 1100, 300, 200) << none << QRect(100, 1000, 300, 200);
    QTest::newRow("past the right and top") << QRect(1700, -40, 300, 200) << none << QRect(1620, 0, 300, 200);
    QTest::newRow("wider") << QRect(-489, 100, 2400, 200) << none << QRect(0, 100, 1920, 200);
    QTest::newRow("taller, minimum fits") << QRect(10, 300, 300, 1500) << QSize(100, 900) << QRect(10, 0, 300, 1200);
    QTest::newRow("minimum larger") << QRect(10, 300, 300, 1500) << QSize(2000, 1300) << QRect(0, 0, 2000, 1300);
}

void TestSharedWidgets::fittedIntoTheScreen()
{
    QFETCH(QRect, frame);
    QFETCH(QSize, minimum);
    QFETCH(QRect, fitted);
    QCOMPARE(WindowPlacement::fitted(frame, QRect(0, 0, 1920, 1200), minimum), fitted);
    // A screen that does not start at the origin (a second screen, a panel on the left).
    QCOMPARE(WindowPlacement::fitted(frame.translated(1920, 30), QRect(1920, 30, 1920, 1200), minimum),
             fitted.translated(1920, 30));
}

// Centred on its anchor where there is room; moved and shrunk into the screen where not.
void TestSharedWidgets::centredThenKeptOnTheScreen()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget anchor;
    anchor.setGeometry(area.left() + 200, area.top() + 100, 210, 300);
    QWidget window;
    window.resize(100, 60);
    WindowPlacement::centreOn(&window, &anchor);
    QCOMPARE(window.pos(), QPoint(anchor.x() + (210 - 100) / 2, anchor.y() + (300 - 60) / 2));

    anchor.move(area.left(), area.bottom() - 100);
    window.resize(area.width() + 400, 200);
    WindowPlacement::centreOn(&window, &anchor);
    QCOMPARE(window.frameGeometry(), QRect(area.left(), area.bottom() + 1 - 200, area.width(), 200));

    window.resize(100, 60);
    WindowPlacement::moveTo(&window, area.bottomRight());
    QCOMPARE(window.pos(), area.bottomRight() - QPoint(99, 59));
    WindowPlacement::centreOnPoint(&window, area.topLeft());
    QCOMPARE(window.pos(), area.topLeft());
}

void TestSharedWidgets::placeholderKeptWhole()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    field->setPlaceholderText(QStringLiteral("Enter the passphrase that protects the history file"));
    layout->addWidget(field);
    keepPlaceholderWhole(field);
    // The sheet takes effect at the first show, after the field was made, as the application's does.
    window.setStyleSheet(QStringLiteral("QLineEdit { font-size: 22px; padding: 0 14px; }"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
    // QLineEdit leaves 2 pixels on either side of its text.
    QVERIFY2(contents.width() - 4 >= field->fontMetrics().horizontalAdvance(field->placeholderText()),
             qPrintable(QString::number(contents.width())));

    // A wider minimum of the field's own stays.
    QLineEdit wide;
    wide.setPlaceholderText(QStringLiteral("Path"));
    wide.setMinimumWidth(600);
    keepPlaceholderWhole(&wide);
    QCOMPARE(wide.minimumWidth(), 600);
}

ZELVO_WIDGET_TEST_MAIN(TestSharedWidgets)
#include "tst_sharedwidgets.moc"
