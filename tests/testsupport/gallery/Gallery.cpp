/*
 * Keeps the list of gallery entries and renders them to PNG files, in two languages and two colour
 * variants. render sets up the language, then the palette, sheet and dark mode, and only then
 * calls each factory, so every widget is built under the settings it is pictured with. A factory
 * therefore runs four times and has to return a new widget each time, because render deletes it
 * after its picture. Palette, sheet and dark mode belong to the whole application and are put back
 * at the end.
 */
#include "tests/testsupport/gallery/Gallery.h"

#include "ui/platform/MacApplication.h"
#include "ui/platform/NativeProxyObject.h"
#include "tests/testsupport/gallery/TextFit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QTextStream>
#include <QTranslator>
#include <QWidget>

namespace {

// The system's dark appearance, which the dark sheet is written over: the platform gives it
// on a dark desktop (dark mode is read from it), not the sheet.
QPalette systemDarkPalette()
{
    // Setting a colour without naming a group sets it for active, inactive and disabled widgets
    // alike, which is why the disabled text colours are set last: set earlier, they would be
    // overwritten.
    QPalette palette;
    const QColor surface(0x32, 0x32, 0x32), field(0x3c, 0x3c, 0x3c), text(0xdc, 0xdc, 0xdc), dim(0x80, 0x80, 0x80);
    palette.setColor(QPalette::Window, surface);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, field);
    palette.setColor(QPalette::AlternateBase, QColor(0x40, 0x40, 0x40));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, field);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x00, 0xA8, 0xE6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x00, 0xA8, 0xE6));
    palette.setColor(QPalette::ToolTipBase, field);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dim);
    palette.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    palette.setColor(QPalette::Midlight, QColor(0x46, 0x46, 0x46));
    palette.setColor(QPalette::Mid, QColor(0x28, 0x28, 0x28));
    palette.setColor(QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Shadow, Qt::black);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, dim);
    return palette;
}

// Handles the events that are waiting and does not wait for later ones, so a factory whose content
// takes time to load has to wait for it itself.
void settle()
{
    // Two rounds: widgets such as ElidedButton change their text in their first paint.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

} // namespace

// The name becomes part of the file name, so it has to be unique: a second entry with the same
// name would overwrite the first one's pictures. Entries are rendered in the order they were
// added.
void Gallery::add(const QString &name, std::function<QWidget *()> make, Texts texts)
{
    entries.append({name, std::move(make), texts, {}});
}

void Gallery::addChanged(const QString &name, std::function<QWidget *()> make, std::function<void(QWidget *)> change)
{
    entries.append({name, std::move(make), Texts::Whole, std::move(change)});
}

int Gallery::render(const QString &outDir) const
{
    QDir().mkpath(outDir);
    const char *const variants[] = {"light", "dark"};

    int failures = 0;
    QTextStream out(stdout);
    // English under the plain names, then Russian with "_ru" after them.
    for (const QString &language : {QString(), QStringLiteral("ru")}) {
        // Local to one round of the language loop: a QTranslator removes itself from the
        // application when destroyed, so no language carries over into the next round.
        QTranslator zelvo, qt, qtbase;
        if (!language.isEmpty()) {
            zelvo.load(QStringLiteral(":/zelvo_") + language);
            qt.load(QStringLiteral(":/qt_") + language);
            qtbase.load(QStringLiteral(":/qtbase_") + language);
            for (QTranslator *translator : {&zelvo, &qt, &qtbase})
                QCoreApplication::installTranslator(translator);
        }
        const QString languageSuffix = language.isEmpty() ? QString() : QLatin1Char('_') + language;
        for (const char *variant : variants) {
            const bool dark = QByteArray(variant) == "dark";
            // Set before the sheet, and in both variants, because the light round in Russian
            // follows the dark one in English.
            QApplication::setPalette(dark ? systemDarkPalette() : QApplication::style()->standardPalette());
            // The application's own sheets; without them (resources not built in) unstyled.
            MacApplication::applyStyleSheet(dark);
            // Only reported, not counted as a failure, since the pictures can still be made.
            if (qApp->styleSheet().isEmpty())
                out << "no " << variant << " sheet: rendering unstyled" << Qt::endl;
            // Windows that style themselves (the chat page) follow the variant, not the palette.
            NativeProxyObject::overrideDarkMode(dark);
            for (const Entry &entry : entries) {
                QWidget *widget = entry.make();
                widget->show();
                settle();
                // The widget is shown and settled at its first size before the change, so the
                // picture shows how it adapts and not how it would have been built.
                if (entry.change) {
                    entry.change(widget);
                    settle();
                }
                // This picture is thrown away. Taking it forces a full paint, and whatever the
                // widgets change during that paint is settled before the real one is taken.
                widget->grab();
                settle();
                // The entry contactlist in the dark Russian round becomes contactlist_dark_ru.png.
                const QString path = QDir(outDir).filePath(
                    QStringLiteral("%1_%2%3.png").arg(entry.name, QLatin1String(variant), languageSuffix));
                const QPixmap image = widget->grab();
                if (image.isNull() || !image.save(path, "PNG")) {
                    out << "failed: " << path << Qt::endl;
                    ++failures;
                } else {
                    out << path << Qt::endl;
                }
                // Checked on the live widget, after the picture, whether or not that could be
                // saved. The two kinds of failure add up: an image that cannot be written and two
                // clipped texts count as three.
                const QStringList clippedTexts =
                    entry.texts == Texts::Whole ? TextFit::clippedTexts(widget) : QStringList();
                for (const QString &clipped : clippedTexts) {
                    out << "text does not fit: " << QFileInfo(path).fileName() << ": " << clipped << Qt::endl;
                    ++failures;
                }
                widget->close();
                delete widget;
            }
        }
    }
    qApp->setStyleSheet(QString());
    QApplication::setPalette(QApplication::style()->standardPalette());
    NativeProxyObject::overrideDarkMode(std::nullopt);
    return failures;
}
