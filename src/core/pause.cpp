/*
 * Runs a local event loop that a single-shot timer ends, after one pass over the events already
 * waiting, even for 0 milliseconds.
 */
#include "core/pause.h"

#include <QEventLoop>
#include <QTimer>

void PauseWithMessages(quint32 milliseconds) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(int(qMin<quint32>(milliseconds, quint32(INT_MAX))));
    loop.processEvents(QEventLoop::AllEvents);
    // If the timer fired during that pass, its quit() came before exec() and would not end it, so
    // the loop must not start.
    if (timer.isActive())
        loop.exec();
}
