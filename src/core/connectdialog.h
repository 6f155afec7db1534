// The connect dialog: a name or address to type, and the copies found on the network to pick.
#pragma once

#include <QDialog>
#include <QPointer>

class FoundCopies;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MaxLength = 255;

    // `found` may be null: no copies are offered, and the line under the list says that no
    // search runs. The field holds `value`, all selected.
    ConnectDialog(const QString& caption, const QString& prompt, const QString& value,
                  const FoundCopies* found, QWidget* parent = nullptr);

    // What the user dials: the field's text (a copy chosen in the list puts its address there).
    QString value() const;

    QLineEdit* field() const { return field_; }
    QTreeWidget* list() const { return list_; }
    QLabel* searchLine() const { return searchLine_; }

private:
    void showFound();
    void chosen(QTreeWidgetItem* item);

    QPointer<const FoundCopies> found_;
    QLineEdit* field_;
    QTreeWidget* list_;
    QLabel* searchLine_;
};
