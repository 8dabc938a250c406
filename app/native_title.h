#pragma once

class QWidget;

/// Gives the window's native title the empty text. Qt puts the application name into an
/// empty title, so on X11 the title properties are cleared directly; elsewhere nothing.
void clearNativeTitle(QWidget& window);
