// The base of the dialogs that show objects of the local station (registers, ports,
// screens): a station that closes closes every such dialog that is open, and each forgets
// what it showed, before anything of the station goes.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <initializer_list>

class QPushButton;
class QVBoxLayout;

class CStationBoundDialog : public QDialog {
public:
    ~CStationBoundDialog() override;

    // Closes (as Cancel) every such dialog that is open and makes it forget the station.
    static void closeAll();

protected:
    explicit CStationBoundDialog(QWidget* parent);
    // Asks the user with a text of the string table ("%s" replaced by the argument) and
    // answers what the box answers.
    static int ask(uint32_t id, const QString& argument, uint32_t type);
    // The dialog's buttons top down at its right, none of them taking Enter but the default.
    static QVBoxLayout* buttonColumn(std::initializer_list<QPushButton*> buttons);
    // Drops every reference into the station; later ticks and clicks reach nothing of it.
    virtual void forgetStation() = 0;
};
