// TestHeaders.h with the Qt Core, Gui and Widgets headers that the test programs of the app's
// windows read. Only for programs built with QT_NO_KEYWORDS: without it Qt's `forever` and
// `foreach` would turn into macros before our own headers are read.
#pragma once

#include "TestHeaders.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPainter>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
