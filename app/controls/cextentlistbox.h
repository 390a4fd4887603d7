// CExtentListBox: the sorted list at the left of the register dialogs, whose horizontal
// scroll range follows its widest line once its owner has filled it. CExtentCheckListBox is
// the same with a check box before each line, which its range makes room for.
#pragma once

#include <QListWidget>
#include <functional>

class CExtentListBox : public QListWidget {
public:
    // Room beside the widest text, in pixels.
    static constexpr int textMargin = 4;

    explicit CExtentListBox(QWidget* parent = nullptr) : CExtentListBox(textMargin, parent) {}

    // Measures every line in the list's font and sets the scroll range to the widest
    // plus the margin; an empty list gets the margin alone.
    void updateHorizontalExtent();
    int horizontalExtent() const noexcept { return m_extent; }

protected:
    CExtentListBox(int margin, QWidget* parent);
    void updateGeometries() override;

private:
    int m_margin;
    int m_extent = 0;
};

class CExtentCheckListBox : public CExtentListBox {
public:
    // The text margin and the check box.
    static constexpr int checkMargin = 15;
    enum class order { sorted, asAdded };
    // The data role that keeps a line's mark as last known; the owner's data goes in
    // Qt::UserRole and roles below this one.
    static constexpr int knownMarkRole = Qt::UserRole + 64;

    explicit CExtentCheckListBox(QWidget* parent = nullptr) : CExtentCheckListBox(order::sorted, parent) {}
    explicit CExtentCheckListBox(order kept, QWidget* parent = nullptr);

    // Adds a line with its check mark; the line carries data for its owner.
    QListWidgetItem* addCheckItem(const QString& text, bool checked, const QVariant& data = {});
    bool isChecked(int row) const;
    // Sets a mark as the program; the change callback does not hear of it.
    void setChecked(int row, bool checked);
    // Called with the row of every mark that the user changes.
    void onCheckChanged(std::function<void(int)> changed) { m_changed = std::move(changed); }

private:
    std::function<void(int)> m_changed;
    bool m_programChange = false;
};
