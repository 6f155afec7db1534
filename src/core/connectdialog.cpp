#include "core/connectdialog.h"

#include "core/foundcopies.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString NoSearch = u"Автоматический поиск собеседников недоступен."_s;
constexpr int AddressRole = Qt::UserRole;

} // namespace

ConnectDialog::ConnectDialog(const QString& caption, const QString& prompt, const QString& value,
                             const FoundCopies* found, QWidget* parent)
    : QDialog(parent), found_(found) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* promptLabel = new QLabel(prompt, this);
    layout->addWidget(promptLabel);
    field_ = new QLineEdit(value, this);
    field_->setObjectName(u"name"_s);
    field_->setMaxLength(MaxLength);
    field_->selectAll();
    field_->setAccessibleName(prompt);
    promptLabel->setBuddy(field_);
    layout->addWidget(field_);

    auto* listLabel = new QLabel(u"Найдены в сети:"_s, this);
    layout->addWidget(listLabel);
    list_ = new QTreeWidget(this);
    list_->setObjectName(u"found"_s);
    list_->setAccessibleName(u"Найдены в сети"_s);
    listLabel->setBuddy(list_);
    list_->setColumnCount(2);
    list_->setHeaderLabels({u"Имя"_s, u"Адрес"_s});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    list_->header()->setStretchLastSection(false);
    list_->setMinimumHeight(list_->fontMetrics().height() * 6);
    layout->addWidget(list_);
    searchLine_ = new QLabel(NoSearch, this);
    searchLine_->setObjectName(u"search"_s);
    searchLine_->setWordWrap(true);
    layout->addWidget(searchLine_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(u"buttons"_s);
    buttons->setAccessibleName(u"Соединиться или отказаться"_s);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(320);

    // Moving through the list by keys or by clicks puts the copy's address in the field, so
    // the field always shows what OK dials. A double click or Enter on a copy dials it.
    // The copy Tab arrives on is selected too, so that it stands out as the one Enter dials.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!item || !list_->hasFocus())
            return;
        item->setSelected(true);
        field_->setText(item->data(1, AddressRole).toString());
    });
    connect(list_, &QTreeWidget::itemActivated, this, &ConnectDialog::chosen);
    if (found_)
        connect(found_, &FoundCopies::changed, this, &ConnectDialog::showFound);
    showFound();
    field_->setFocus();
}

QString ConnectDialog::value() const {
    return field_->text();
}

void ConnectDialog::chosen(QTreeWidgetItem* item) {
    if (!item)
        return;
    field_->setText(item->data(1, AddressRole).toString());
    accept();
}

void ConnectDialog::showFound() {
    // The list is rebuilt as copies come and go; the one the user stands on stays current.
    const QTreeWidgetItem* current = list_->currentItem();
    const QString kept = current ? current->data(1, AddressRole).toString() : QString();
    const bool focused = list_->hasFocus();
    list_->blockSignals(true);
    list_->clear();
    if (found_) {
        for (const FoundCopy& c : found_->copies()) {
            auto* item = new QTreeWidgetItem(list_, {c.name, c.address});
            item->setData(1, AddressRole, c.address);
            if (c.address == kept)
                list_->setCurrentItem(item);
        }
    }
    if (!list_->currentItem() && list_->topLevelItemCount() > 0 && focused)
        list_->setCurrentItem(list_->topLevelItem(0));
    list_->blockSignals(false);
    // An empty list is no stop for Tab: the keyboard would land on nothing to see.
    const bool any = list_->topLevelItemCount() > 0;
    if (!any && list_->hasFocus())
        field_->setFocus(Qt::OtherFocusReason);
    list_->setFocusPolicy(any ? Qt::StrongFocus : Qt::NoFocus);
    searchLine_->setVisible(!found_ || found_->search() == FoundCopies::Search::Unavailable);
}
