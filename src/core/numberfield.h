// A number field whose typed number stands until the focus leaves; then it is brought into range.
#pragma once

#include <QWidget>

class QLineEdit;

class NumberField : public QWidget {
    Q_OBJECT
public:
    NumberField(int minimum, int maximum, int value, QWidget* parent = nullptr);

    // The number as it stands now: a text that is no whole number counts as 0.
    int value() const;
    void setValue(int v);
    QString text() const;
    QLineEdit* edit() const { return edit_; }

signals:
    // Whenever the text changes, by the arrows or by typing.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step(int delta);

    QLineEdit* edit_;
    int min_;
    int max_;
};
