/*
 * Walks the local register table once, in the constructor, and gives each register the user may
 * mask a row with a tick for its present state. OK turns the ticks into one bulk request and posts
 * it to the work queue. Between the two steps the rows stand for registers by name, not by
 * pointer. When the station goes, the rows are cleared, so a later OK has nothing to post.
 */
#include "app/dialogs/cmaskdatadialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/controls/cextentlistbox.h"
#include "app/controls/guitext.h"
#include "foundation/gworkqueue.h"
#include "foundation/jhashtable.h"
#include "registers/gregister.h"
#include "registers/gregisterrequests.h"
#include "station/gobjectkind.h"

CMaskDataDialog::CMaskDataDialog(QWidget* parent) : CStationBoundDialog(parent) {
    setModal(true);
    setWindowTitle(QStringLiteral("Mask/Unmask Data"));
    list = new CExtentCheckListBox(this);
    listLabel = new QLabel(QStringLiteral("Please check masked data:"), this);
    listLabel->setBuddy(list);
    ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* left = new QVBoxLayout;
    left->addWidget(listLabel);
    left->addWidget(list);
    QVBoxLayout* buttons = buttonColumn({ok, cancel});
    auto* row = new QHBoxLayout(this);
    row->addLayout(left, 1);
    row->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { onOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    jhashIterator it(&localRegisterTable());
    gregister* reg = nullptr;
    while (it.get(reg)) {
        if (!reg->allowsUserMask()) continue;
        QString text;
        {
            // The shown name is read under the register's data mutex; the inner block releases it
            // before the row is added.
            gmutexLock hold(reg->dataMutex(), gtimeout::infinite);
            text = gui::latin1(reg->shownName());
        }
        list->addCheckItem(text, reg->maskedByUser() != 0, gui::latin1(reg->name));
    }
    list->updateHorizontalExtent();
}

void CMaskDataDialog::onOk() {
    const int n = list->count();
    // An empty list posts no request, yet OK still closes the dialog.
    if (n > 0) {
        // Sized for all rows, so index i stays the row number even when a register in between is
        // skipped.
        auto* masks = new grequestBulkMask(n);
        for (int i = 0; i < n; ++i) {
            // Looked up again: a register the station no longer has is left out.
            const gstr name = gui::toLatin1(list->item(i)->data(Qt::UserRole).toString());
            if (auto* reg = static_cast<gregister*>(localRegisterTable().find(name)))
                masks->set(i, reg, list->isChecked(i) ? 1 : 0);
        }
        gworkQueue::instance().post(masks);
    }
    accept();
}

void CMaskDataDialog::forgetStation() { list->clear(); }
