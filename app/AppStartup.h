#pragma once

#include <QString>

class QTranslator;

// Start-up steps of the entry point that stand on their own.
//
// GUI thread.
class AppStartup
{
public:
    AppStartup() = delete;

    // "1.0.2.133".
    static QString applicationVersion();

    // Keeps Qt from polling the network bearers (every 10 seconds by default) for the whole
    // run; before the first network access.
    static void disableBearerPolling();

    // Removes what older releases left in the data path, ignoring every result: the
    // folders "img_cache", "web_cache" and "messages" and the cache location only
    // when empty, and the files history, contacts, reply, sess.sqlite, log.log,
    // main.sqlite and newContact. Nothing is removed for an empty data path.
    static void removeLegacyFiles(const QString &dataPath);

    // Registers, under the names queued signals use, every type that crosses threads.
    static void registerMetaTypes();

    // Loads ":/zelvo_<language>", ":/qt_<language>" and ":/qtbase_<language>" into the
    // three translators and installs them in that order; a missing file is skipped.
    static void loadTranslators(QTranslator *translators[3], const QString &language);
};
