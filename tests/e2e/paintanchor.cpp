// The yardstick of the program's start-up: a bare Qt program that shows a window and ends
// on its first paint, writing the milliseconds from its process's start to that paint to
// the file given as its argument (when one is).
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <fstream>
#include <string>

#include "platform/processclock.h"

namespace {

class firstPaint : public QWidget {
public:
    explicit firstPaint(std::string file) : m_file(std::move(file)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_done) return;
        m_done = true;
        if (!m_file.empty()) std::ofstream(m_file, std::ios::trunc) << "first-paint " << platform::msSinceProcessStart() << '\n';
        QTimer::singleShot(0, qApp, &QApplication::quit);
    }

private:
    std::string m_file;
    bool m_done = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    firstPaint window(argc > 1 ? argv[1] : "");
    window.resize(640, 480);
    window.show();
    return QApplication::exec();
}
