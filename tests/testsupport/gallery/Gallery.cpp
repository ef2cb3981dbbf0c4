#include "tests/testsupport/gallery/Gallery.h"

#include "core/platform/NativeProxyObject.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTextStream>
#include <QWidget>

namespace {

// The application sheets; without them (resources not built in) the gallery renders
// unstyled.
QString readSheet(const QString &path)
{
    if (!QFile::exists(path))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void settle()
{
    // Two rounds: widgets such as ElidedButton change their text in their first paint.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

} // namespace

void Gallery::add(const QString &name, std::function<QWidget *()> make)
{
    entries.append({name, std::move(make)});
}

int Gallery::render(const QString &outDir) const
{
    QDir().mkpath(outDir);
    const struct
    {
        const char *suffix;
        const char *sheet;
    } variants[] = {{"light", ":/qss/mainstyle.css"}, {"dark", ":/qss/mainstyle_dark.css"}};

    int failures = 0;
    QTextStream out(stdout);
    for (const auto &variant : variants) {
        const QString sheet = readSheet(QString::fromLatin1(variant.sheet));
        if (sheet.isEmpty())
            out << "no sheet " << variant.sheet << ": rendering unstyled" << Qt::endl;
        qApp->setStyleSheet(sheet);
        // Windows that style themselves (the chat page) follow the variant, not the palette.
        NativeProxyObject::overrideDarkMode(QByteArray(variant.suffix) == "dark");
        for (const Entry &entry : entries) {
            QWidget *widget = entry.make();
            widget->show();
            settle();
            widget->grab();
            settle();
            const QString path = QDir(outDir).filePath(
                QStringLiteral("%1_%2.png").arg(entry.name, QLatin1String(variant.suffix)));
            const QPixmap image = widget->grab();
            if (image.isNull() || !image.save(path, "PNG")) {
                out << "failed: " << path << Qt::endl;
                ++failures;
            } else {
                out << path << Qt::endl;
            }
            widget->close();
            delete widget;
        }
    }
    qApp->setStyleSheet(QString());
    NativeProxyObject::overrideDarkMode(std::nullopt);
    return failures;
}
