// The Image Library dialog: which image library file the station's screens take their
// pictures from, or none, with the libraries chosen before (most recent first) in the
// user's profile. It changes only the library's name; when asked, the local screens
// reload their pictures from the new library at once. The paths keep their bytes, in the
// record and in the profile alike: a remembered entry is stored back as it was read, and
// only a path the user typed is spelt anew (in the locale's set, as names are read).
// The library's file is read away from the window's thread: OK ends the dialog once it is
// read, and a file that does not answer is said so while the dialog stays (Cancel leaves
// everything as it was).
#pragma once

#include <QDialog>

#include "app/controls/gfileaway.h"
#include "foundation/gfile.h"

class QCheckBox;
class QComboBox;
class QCompleter;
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

    // The bytes of the entry's path.
    gstr entryPath(int entry) const;
    // The reading of the library's file (tests shorten its bound).
    gfileAway& fileAway() { return m_fileAway; }
    // Whether OK waits for the library's file.
    bool reading() const { return m_reading; }

private:
    // Selects the entry of the same bytes as the path, else clears the selection and puts
    // the path into the field.
    void showPath(const gstr& path);
    // Puts an entry of the path's bytes into the list at that place.
    void addEntry(int entry, const gstr& path);
    // The user chose an entry of the list, or typed into the field.
    void chosen(int entry);
    void edited(const QString& text);
    // The path the field stands for: the chosen entry's or the shown path's bytes, or the
    // typed text spelt as names are.
    gstr fieldPath() const;
    // Stores the list with the field's path first, in place of the entry of its bytes.
    void storeList(const QString& text, const gstr& path);
    // Reads the library file named away from the window's thread, then finishes.
    void readLibrary(const QString& text, const gstr& path);
    // Makes the choice the library's: its name, the screens' pictures from the bytes when
    // asked (null: the file was not read), the list; the dialog ends.
    void finish(const QString& text, const gstr& path, gfileBytes* bytes);

    gfileName m_library;
    // The entry of the list that the field shows, -1 for none.
    int m_selected = -1;
    // What the field shows when it is no entry and was not typed: a path's bytes.
    gstr m_shown;
    // The user typed into the field since an entry or a path was last shown there.
    bool m_typed = false;
    // The field is being left or entered: an entry activated now was taken for its text.
    bool m_matchingText = false;
    // Completes typed paths from the entries by their bytes.
    QCompleter* m_completer = nullptr;
    gfileAway m_fileAway;
    bool m_reading = false;
};
