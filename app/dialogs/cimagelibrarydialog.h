// The Image Library dialog: which image library file the station's screens take their
// pictures from, or none, with the libraries chosen before (most recent first) in the
// user's profile. It changes only the library's name; when asked, the local screens
// reload their pictures from the new library at once. The paths, and the name a typed
// path gives the library (its file's name), keep the file system's spelling, in the record
// and in the profile alike.
#pragma once

#include <QDialog>

#include "foundation/gfile.h"

class QCheckBox;
class QComboBox;
class QPushButton;

class CImageLibraryDialog : public QDialog {
public:
    // How many libraries the profile remembers.
    static constexpr int remembered = 20;
    // The profile section and the count value of the list.
    static constexpr const char* listSection = "Settings\\ImageLibraries";
    static constexpr const char* countValue = "n";
    // What an entry that the profile lacks reads as.
    static constexpr const char* missingEntry = "C:\\ImageLib.orvant-images";

    explicit CImageLibraryDialog(QWidget* parent = nullptr);

    // OK: the field's text becomes the current library (none when empty), the screens
    // reload when asked, and the list is stored with the choice first.
    void accept() override;
    void browse();
    void useNone();

    QComboBox* libraries = nullptr;
    QCheckBox* updateScreens = nullptr;
    QPushButton* browseButton = nullptr;
    QPushButton* useNoneButton = nullptr;

private:
    // Selects the entry equal to the path, else clears the selection and puts the path
    // into the field.
    void showPath(const QString& path);
    // The user chose an entry of the list, or typed into the field.
    void chosen(int entry);
    void edited(const QString& text);
    void storeList();

    gfileName m_library;
    // The entry of the list that the field shows, -1 for none.
    int m_selected = -1;
};
