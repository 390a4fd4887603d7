// CBlinkPreview: a small picture that shows one of two images, centred, and switches
// between them on request, so that the operator sees a blink rate before choosing it. The
// owner drives it; the control knows nothing of timers or rates.
#pragma once

#include <QPixmap>
#include <QRect>
#include <QWidget>
#include <vector>

class CBlinkPreview : public QWidget {
public:
    explicit CBlinkPreview(QWidget* parent = nullptr);

    // Takes the list's two images (not owned: the list must outlive the control), centres
    // a rectangle of image 0's size in the control and repaints it at once.
    void setImageList(const std::vector<QPixmap>* images);
    // Shows the other image, repainting its rectangle at once.
    void toggle();

    int imageIndex() const { return m_index; }
    QRect imageRect() const { return m_imageRect; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect m_imageRect;
    int m_index = 0;
    const std::vector<QPixmap>* m_images = nullptr;
};
