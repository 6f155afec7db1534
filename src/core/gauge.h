// A progress bar that keeps its progress between 0 and its maximum; a maximum of 0 shows empty.
#pragma once

#include <QWidget>

class Gauge : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint64 maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(qint64 progress READ progress WRITE setProgress)
public:
    explicit Gauge(QWidget* parent = nullptr);

    qint64 maxValue() const { return max_; }
    qint64 progress() const { return progress_; }
    // Set the maximum first: the progress is clamped to the maximum of that moment.
    void setMaxValue(qint64 max);
    void setProgress(qint64 progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed(qint64 before);

    qint64 max_ = 100;
    qint64 progress_ = 0;
};
