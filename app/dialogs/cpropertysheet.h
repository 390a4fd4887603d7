// A modal sheet of pages with OK, Cancel and Apply. Each page fills its controls the first
// time it is shown, may refuse to be left (onKillActive), and applies its own values in
// onOK, which runs for every page that was shown when OK or Apply is pressed.
#pragma once

#include <QDialog>
#include <vector>

class QPushButton;
class QTabWidget;
class CPropertySheet;

class CPropertyPage : public QWidget {
public:
    explicit CPropertyPage(QWidget* parent = nullptr) : QWidget(parent) {}

    // Fills the controls; run once, when the page is first shown.
    virtual void onInitDialog() {}
    // Whether the page may be left (and OK go on); a page that refuses tells the user why.
    virtual bool onKillActive() { return true; }
    // Applies the page's values.
    virtual void onOK() {}

    // Marks the page changed, which enables the sheet's Apply.
    void setModified(bool modified = true);
    bool isModified() const { return m_modified; }
    bool isInitialised() const { return m_initialised; }
    CPropertySheet* sheet() const { return m_sheet; }

private:
    friend class CPropertySheet;
    CPropertySheet* m_sheet = nullptr;
    bool m_modified = false;
    bool m_initialised = false;
};

class CPropertySheet : public QDialog {
public:
    CPropertySheet(const QString& caption, QWidget* parent = nullptr);

    // Adds a page (the sheet takes it over); the first page is shown when the sheet opens.
    void addPage(CPropertyPage* page, const QString& title);
    // Brings a page forward when the page shown now lets go of it; false otherwise.
    bool setActivePage(int index);
    int activePage() const;
    CPropertyPage* page(int index) const { return m_pages.at(static_cast<size_t>(index)); }

    // After a change that Cancel cannot undo: Cancel becomes Close.
    void cancelToClose();

    // OK: the page shown now must let go; then every shown page applies its values and
    // the sheet closes. Apply does the same and stays open.
    bool applyAll();
    void pressOk();
    void pressApply();

    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* applyButton() const { return m_apply; }

    void updateApply();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void initialise(CPropertyPage* page);

    QTabWidget* m_tabs = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_apply = nullptr;
    std::vector<CPropertyPage*> m_pages;
    int m_current = -1;
    bool m_switching = false;
};
