#pragma once

#include <QMutex>
#include <QString>
#include <QVector>
#include <QtGlobal>
#include <atomic>

class OMBR_ScrollDialog;

// The in-memory debug log: every Qt message the level lets through, stamped, kept in a
// bounded buffer and shown in the debug-log window.

// Recorded lines, oldest first; never more than 2001. Guarded by debugLogMutex.
extern QVector<QString> debugLogLines;
extern QMutex debugLogMutex;
// 0 until the level is first set (nothing recorded); then the "DebugLog" preference | 0xF0.
extern std::atomic<int> debugLogLevel;

// The Qt message handler; may run on any thread.
void debugLogMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

// Sets the level from the "DebugLog" preference (0 None, 1 Errors, 2 All); a changed level
// empties the buffer and the window. GUI thread.
void setDebugLogLevel(int debugLog);

// The window that receives each recorded line, or none. GUI thread; the window is unlinked
// by itself when it is destroyed.
void setDebugLogWindow(OMBR_ScrollDialog *window);

// Installs the handler; shutDownDebugLog uninstalls it and unlinks the window. GUI thread.
void installDebugLog();
void shutDownDebugLog();
