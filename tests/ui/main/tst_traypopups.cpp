/*
 * Drives the tray pop-ups as a user and the server would: adding, clicking, editing and closing
 * them, then reading back their text, place and drawn pixels. The tests build a TrayPopupWidget
 * column, or a lone Popup where just the text matters, and look inside through findChild. Closed
 * pop-ups are deleted later, so the tests flush those deletions or wait before counting what is
 * left. The time a pop-up stays open is a global setting shared by all the tests: it is saved once
 * at the start, set before each test and put back at the end.
 */
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "core/GlobalSettings.h"
#include "ui/chat/EmojiImage.h"
#include "ui/main/EmojiTextObject.h"
#include "ui/main/Popup.h"
#include "ui/main/TrayPopupWidget.h"
#include "ui/platform/MacApplication.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTextBoundaryFinder>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

class TestTrayPopups : public QObject
{
    Q_OBJECT

private:
    // A closed pop-up leaves the column through a deferred delete. processEvents() alone does not
    // deliver those here, as no event loop runs around the test, so they are sent by hand first.
    // Without this the counts after a close would still include the closed pop-up.
    static void flushDeletes()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // What the body shows, each emoji image read as the emoji it shows.
    static QString body(QWidget *popup)
    {
        const QTextDocument *document = popup->findChild<QTextBrowser *>()->document();
        QString shown;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            // The line break goes between blocks, so a text of one block reads back without one.
            if (block != document->begin())
                shown += QLatin1Char('\n');
            for (QTextBlock::iterator part = block.begin(); !part.atEnd(); ++part) {
                const QString emoji = EmojiTextObject::emojiOf(part.fragment().charFormat());
                // Equal emoji side by side share one format and so can form one fragment. Its
                // length is the number of images, and the emoji is repeated that often: three
                // equal ones give a fragment of length 3.
                shown += emoji.isEmpty() ? part.fragment().text() : emoji.repeated(part.fragment().length());
            }
        }
        return shown;
    }
    // The column is placed by the first screen's free area, without task bar or dock, so expected
    // positions are worked out from the same size.
    static QSize available() { return QGuiApplication::screens().first()->availableSize(); }
    // How wide what a pop-up's body shows of the text is drawn, in pixels.
    static int drawnWidth(const QString &text)
    {
        Popup popup(QString(), nullptr);
        // Built twice, as a pop-up with a sender's name is.
        popup.setText(text);
        popup.setUsername(QString());
        const QImage shot = popup.findChild<QTextBrowser *>()->viewport()->grab().toImage();
        // The bottom right pixel stands for the background, so the text must not reach that
        // corner. Any pixel that differs from it counts as drawn.
        const QRgb background = shot.pixel(shot.width() - 1, shot.height() - 1);
        // The bounds start crossed over. If nothing is drawn they stay so and the result is minus
        // the image's width, which a caller can tell from a real width.
        int left = shot.width();
        int right = -1;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (shot.pixel(x, y) != background) {
                    left = qMin(left, x);
                    right = qMax(right, x);
                }
            }
        }
        return right - left + 1;
    }

private slots:
    // The settings file is shared by every program in test mode: the gallery's pop-ups close
    // after this time too.
    void initTestCase() { closeSeconds = GlobalSettings::instance()->getTimeToClosePopup(); }
    // Puts back the value found at the start, so that a test run leaves the shared setting as it
    // was.
    void cleanupTestCase() { GlobalSettings::instance()->setTimeToClosePopup(closeSeconds); }
    // Long enough that no pop-up closes by itself while a test looks at it. Running before each
    // test, it also undoes the 0 that zeroSecondsClosesAtOnce() sets.
    void init() { GlobalSettings::instance()->setTimeToClosePopup(60); }

    void seventhEvictsTheOldest()
    {
        TrayPopupWidget column;
        for (int i = 1; i <= 7; ++i)
            column.addPopup(QStringLiteral("chat"), QStringLiteral("text %1").arg(i), QString(), qulonglong(i));
        flushDeletes();
        // The list runs from the oldest to the newest: of seven, "text 1" is gone and "text 2"
        // comes first.
        const QList<QWidget *> shown = column.popups();
        QCOMPARE(shown.size(), 6);
        QCOMPARE(body(shown.first()), QStringLiteral("text 2"));
        QCOMPARE(body(shown.last()), QStringLiteral("text 7"));
        // 87 pixels for each pop-up and 45 for the rest of the column: 567 with six.
        QCOMPARE(column.height(), 6 * 87 + 45);
    }

    void firstPopupSlidesUpToItsTarget()
    {
        TrayPopupWidget column;
        QVERIFY(column.isHidden());
        const int start = column.y();
        // The hidden column waits just below the free area, so that it can slide in from the
        // bottom edge.
        QCOMPARE(start, available().height());

        column.addPopup(QStringLiteral("chat"), QStringLiteral("hi"));
        QVERIFY(column.isVisible());
        const QPoint target = column.getTargetPos();
        // One pop-up makes the column 87 + 45 = 132 pixels high, and the target puts its lower
        // right corner in that of the free area.
        QCOMPARE(target, QPoint(available().width() - 327, available().height() - 132));
        QCOMPARE(column.size(), QSize(327, 132));
        // The first step is taken at once, the rest 5 pixels every 10 ms.
        QCOMPARE(column.y(), start - 5);
        // Steps of 5 cannot land on a distance of 132: 26 steps cover 130 and 27 cover 135. The
        // column therefore rests up to 3 pixels off its target.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(column.y() - target.y()) <= 3, 10000);
        // Time for about five more steps, which shows that the column has stopped and was not just
        // passing.
        QTest::qWait(50);
        QVERIFY(qAbs(column.y() - target.y()) <= 3);
    }

    void closingOneDropsTheColumnAtOnce()
    {
        TrayPopupWidget column;
        for (int i = 1; i <= 3; ++i)
            column.addPopup(QStringLiteral("chat"), QStringLiteral("text %1").arg(i), QString(), qulonglong(i));
        // The slide must be over first, or the position kept in the next line would be one from
        // the middle of it.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(column.y() - column.getTargetPos().y()) <= 3, 10000);
        const int before = column.y();

        column.closePopup(2);
        flushDeletes();
        QCOMPARE(column.popups().size(), 2);
        // From three pop-ups to two the height falls from 306 to 219, so the target moves down by
        // 87.
        QCOMPARE(column.getTargetPos().y(), available().height() - 2 * 87 - 45);
        // Compared exactly and with no wait: downwards the column jumps, it does not slide.
        QCOMPARE(column.y(), column.getTargetPos().y());
        // The old position may have been 3 pixels below its target, so the drop can measure as
        // little as 84.
        QVERIFY(column.y() >= before + 87 - 3);
    }

    void hideAllClosesEveryPopupAndTheColumn()
    {
        TrayPopupWidget column;
        column.addPopup(QStringLiteral("a"), QStringLiteral("1"));
        column.addPopup(QStringLiteral("b"), QStringLiteral("2"));
        // Looked up by object name, because the pop-ups have push buttons of their own.
        column.findChild<QPushButton *>(QStringLiteral("popup"))->click();
        flushDeletes();
        QVERIFY(column.popups().isEmpty());
        QVERIFY(column.isHidden());
    }

    void clickEmitsItsDataThenCloses()
    {
        TrayPopupWidget column;
        QSignalSpy clicked(&column, &TrayPopupWidget::clicked);
        column.addPopup(QStringLiteral("chat"), QStringLiteral("hi"), QString(), 5, QVariant(uint(42)));
        // QPointer turns null when the pop-up is deleted, which is how the test sees it close.
        QPointer<QWidget> popup = column.popups().first();
        // A text browser gets its mouse events through its viewport, so the click has to go there.
        QTest::mouseClick(popup->findChild<QTextBrowser *>()->viewport(), Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().first().value<QVariant>().toUInt(), 42u);
        flushDeletes();
        QVERIFY(popup.isNull());
    }

    void closeButtonOnlyCloses()
    {
        TrayPopupWidget column;
        QSignalSpy clicked(&column, &TrayPopupWidget::clicked);
        column.addPopup(QStringLiteral("chat"), QStringLiteral("hi"), QString(), 5, QVariant(uint(42)));
        QPointer<QWidget> popup = column.popups().first();
        // The pop-up's own button closes it without the clicked signal, though this pop-up carries
        // data too.
        QTest::mouseClick(popup->findChild<QPushButton *>(), Qt::LeftButton);
        flushDeletes();
        QVERIFY(popup.isNull());
        QCOMPARE(clicked.count(), 0);
    }

    void bodyIsPlainText_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text alone") << QString() << "hi" << "hi";
        QTest::newRow("with a name") << "Ann" << "hi" << "Ann: hi";
        QTest::newRow("markup in the text") << QString() << "<b>x</b>" << "<b>x</b>";
        QTest::newRow("markup in the name") << "<i>Eve</i>" << "<a href=\"x\">y</a>" << "<i>Eve</i>: <a href=\"x\">y</a>";
    }

    void bodyIsPlainText()
    {
        QFETCH(QString, username);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        Popup popup(QString(), nullptr);
        popup.setText(text);
        // The name is set after the text, so the body must be put together again as "name: text".
        popup.setUsername(username);
        popup.setTitle(QStringLiteral("<b>title</b>"));
        QCOMPARE(body(&popup), shown);
        const QList<QLabel *> labels = popup.findChildren<QLabel *>(QStringLiteral("popupTitle"));
        QCOMPARE(labels.size(), 1);
        // With QLabel's default format the title "<b>title</b>" would be taken for rich text and
        // its tags would vanish.
        QCOMPARE(labels.first()->textFormat(), Qt::PlainText);
    }

    // The body shows a few lines of a long text and lays out no more than those: laid out whole,
    // 300 emoji sequences held the GUI thread for a quarter of a second with a colour emoji font.
    // Cut at a cluster boundary, the shown part still fills the box.
    void longTextShowsOnlyWhatFits_data()
    {
        QTest::addColumn<QString>("text");
        // Four emoji of two UTF-16 units and three joiners make 11 units, so 300 repeats are 3300
        // and fewer than 825 may be shown.
        const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        QTest::newRow("emoji sequences") << family.repeated(300);
        QTest::newRow("words") << QStringLiteral("a few words ").repeated(2000);
        QTest::newRow("lines") << QStringLiteral("line\n").repeated(2000);
    }

    void longTextShowsOnlyWhatFits()
    {
        QFETCH(QString, text);
        TrayPopupWidget column;
        column.addPopup(QStringLiteral("chat"), text, QStringLiteral("Ann"), 1);
        auto *view = column.popups().first()->findChild<QTextBrowser *>();
        const QString shown = body(column.popups().first());
        QVERIFY2(shown.size() < text.size() / 4, qPrintable(QString::number(shown.size())));
        // "Ann: " takes the first five characters; the rest must be an unchanged beginning of the
        // text.
        QVERIFY(text.startsWith(shown.mid(5)));
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
        // The same five come off to find the cut in the original text. A cut between the two
        // halves of a surrogate pair, for one, is no boundary.
        clusters.setPosition(shown.size() - 5);
        QVERIFY(clusters.isAtBoundary());
        // Nothing that shows is cut away: the laid-out text runs past the bottom of the box.
        QVERIFY2(view->document()->size().height() > view->viewport()->height(),
                 qPrintable(QStringLiteral("%1 of %2").arg(view->document()->size().height()).arg(view->viewport()->height())));
    }

    // The body shows a joined emoji as one, as the chat's history does: drawn as text in the
    // body's font, the rainbow flag came out as a flag and a rainbow, the keycap as "1" and an
    // empty keycap. How wide the drawn emoji is against a single emoji's width.
    void joinedEmojiShowAsOne_data()
    {
        QTest::addColumn<QString>("emoji");
        TestSupport::addJoinedEmojiRows();
    }

    void joinedEmojiShowAsOne()
    {
        QFETCH(QString, emoji);
        // Without a colour emoji font there is no image to measure, so the comparison would say
        // nothing.
        if (drawEmoji(QString::fromUtf8("\U0001F600"), 16).image.isNull())
            QSKIP("no colour emoji font here");
        const int single = drawnWidth(QString::fromUtf8("\U0001F600"));
        const int joined = drawnWidth(emoji);
        // The lower limit catches a body that drew nothing. With a single emoji 20 pixels wide, up
        // to 26 pass, while two side by side would take about 40.
        QVERIFY2(single > 4 && joined <= single * 1.3,
                 qPrintable(QStringLiteral("%1 pixels wide against a single emoji's %2").arg(joined).arg(single)));
    }

    // The title's font size and top margin come from the style sheet; what hangs below the
    // baseline, a login's underscore, must show ("anna_k", not "anna k").
    void titleShowsBelowItsBaseline()
    {
        // Set before the column is built and grabbed, so the label has the font and margins of the
        // real program.
        MacApplication::applyStyleSheet(false);
        TrayPopupWidget column;
        column.addPopup(QStringLiteral("anna_k"), QStringLiteral("one"));
        column.show();
        QWidget *popup = column.popups().first();
        auto *label = popup->findChild<QLabel *>(QStringLiteral("popupTitle"));
        QVERIFY(label);
        const QImage image = popup->grab().toImage();
        const QFontMetrics metrics = label->fontMetrics();
        // The picture and the metrics are already taken, so the sheet can go before the ink is
        // checked. A failed check leaves the function at once and would otherwise pass the sheet
        // on to later tests.
        qApp->setStyleSheet(QString());
        const QRect title(label->mapTo(popup, QPoint(0, 0)), label->size());
        const int baseline = title.top() + metrics.ascent();
        int ink = 0;
        // The rows from just under the baseline down to the font's descent. In "anna_k" the
        // underscore alone reaches there.
        for (int y = baseline + 1; y <= baseline + metrics.descent(); ++y) {
            for (int x = title.left(); x <= title.right(); ++x)
                ink += qGray(image.pixel(x, y)) < 160;
        }
        QVERIFY2(ink >= 3, qPrintable(QStringLiteral("%1 pixels of ink under the baseline").arg(ink)));
    }

    void closeAndEditById()
    {
        TrayPopupWidget column;
        column.addPopup(QStringLiteral("a"), QStringLiteral("one"), QString(), 7);
        column.addPopup(QStringLiteral("b"), QStringLiteral("two"), QStringLiteral("Bob"), 8);
        // Shares id 7 with the first pop-up, to show that closing by id takes all that carry it.
        column.addPopup(QStringLiteral("c"), QStringLiteral("three"), QString(), 7);

        column.editPopup(8, QStringLiteral("Sticker"));
        // An id no pop-up has must change nothing, for editing here and for closing below.
        column.editPopup(99, QStringLiteral("nobody"));
        // An edit replaces the text and keeps the sender's name.
        QCOMPARE(body(column.popups().at(1)), QStringLiteral("Bob: Sticker"));

        column.closePopup(7);
        flushDeletes();
        QCOMPARE(column.popups().size(), 1);
        QCOMPARE(column.popups().first()->property("id").toULongLong(), 8ull);
        column.closePopup(99);
        flushDeletes();
        QCOMPARE(column.popups().size(), 1);
    }

    void zeroSecondsClosesAtOnce()
    {
        // Must come before addPopup(), as the pop-up is to be created with this time.
        GlobalSettings::instance()->setTimeToClosePopup(0);
        TrayPopupWidget column;
        column.addPopup(QStringLiteral("a"), QStringLiteral("one"));
        QTRY_VERIFY_WITH_TIMEOUT(column.popups().isEmpty(), 5000);
        QVERIFY(column.isHidden());
    }

private:
    // The setting as initTestCase() found it, kept for cleanupTestCase().
    int closeSeconds = 0;
};

ZELVO_WIDGET_TEST_MAIN(TestTrayPopups)
#include "tst_traypopups.moc"
