// A number field whose typed number stands until the focus leaves; then it is brought into range.
#pragma once

#include <QWidget>

class QLineEdit;

class NumberField : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int value READ value WRITE setValue)
public:
    // From 0 to 99 holding 0, as a spin box starts.
    explicit NumberField(QWidget* parent = nullptr);
    NumberField(int minimum, int maximum, int value, QWidget* parent = nullptr);

    // The range applies from the next step or loss of focus on; the text stands until then.
    int minimum() const { return min_; }
    void setMinimum(int minimum) { min_ = minimum; }
    int maximum() const { return max_; }
    void setMaximum(int maximum) { max_ = maximum; }

    // The number as it stands now: a text that is no whole number counts as 0.
    int value() const;
    void setValue(int v);
    QString text() const;
    QLineEdit* edit() const { return edit_; }
    // What the arrows do: the number plus `delta`, brought into range.
    void stepBy(int delta);

signals:
    // Whenever the text changes, by the arrows or by typing.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edit_;
    int min_;
    int max_;
};
