/*
 * Defines the categories the header declares, once for the whole program, with the names that Qt's
 * logging filter rules match.
 */
#include "core/Logging.h"

Q_LOGGING_CATEGORY(lcStore, "zelvo.store")
Q_LOGGING_CATEGORY(lcTransport, "zelvo.transport")
Q_LOGGING_CATEGORY(lcProtocol, "zelvo.protocol")
Q_LOGGING_CATEGORY(lcCrypto, "zelvo.crypto")
Q_LOGGING_CATEGORY(lcUi, "zelvo.ui")
Q_LOGGING_CATEGORY(lcApp, "zelvo.app")
Q_LOGGING_CATEGORY(lcChat, "zelvo.chat")
Q_LOGGING_CATEGORY(lcFiles, "zelvo.files")
Q_LOGGING_CATEGORY(lcUpdate, "zelvo.update")
