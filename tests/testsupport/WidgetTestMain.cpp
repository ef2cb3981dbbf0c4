#include "tests/testsupport/WidgetTestMain.h"

#include "core/Secret.h"

#include <QStandardPaths>

#include <ctime>

namespace WidgetTest {

void prepareEnvironment()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    tzset();
    QStandardPaths::setTestModeEnabled(true);
}

void prepareApplication()
{
    QApplication::setApplicationName(QStringLiteral("Zelvo"));
    QApplication::setOrganizationName(QStringLiteral("Zelvo"));
    registerSecretMetaTypes();
}

} // namespace WidgetTest
