// CScreenView: the window of a screen in the main window. It paints the screen's objects,
// repaints only the rectangles that changed when the screen posts them, scrolls when the
// window is smaller than the screen, fits its frame to the screen, hosts the buttons of the
// screen's operable controls, opens the screen context menu, copies the screen to the
// clipboard and prints it tiled over as many pages as its size needs.
//
// Painting goes through a back buffer of the screen's size: each posted rectangle is drawn
// from the background up in an off-screen image of its own size and copied into the buffer,
// and the window shows the buffer.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <functional>
#include <memory>

#include "app/controls/gfileaway.h"
#include "app/controls/gprintsystem.h"
#include "app/core/gpagesetup.h"
#include "app/screenwindows/gprintlayout.h"
#include "app/screenwindows/gscreenbackbuffer.h"
#include "platform/drawdevice.h"
#include "platform/qt/commandtarget.h"
#include "screens/gscreenwindow.h"

class QPrinter;
class CScreenDoc;
class gscreen;
class gscreenViewHost;

class CScreenView : public QAbstractScrollArea, public gscreenWindow, public platform::CommandTarget {
public:
    // The view owns its document.
    CScreenView(std::unique_ptr<CScreenDoc> document, QWidget* parent = nullptr);
    ~CScreenView() override;

    CScreenDoc& document() const noexcept { return *m_document; }
    gscreen* screen() const;
    // The screen's size in pixels (its bounds are inclusive).
    QSize screenSize() const;
    // The point of the screen (origin relative) at the client area's top-left.
    QPoint scrollPosition() const;

    // Attaches the document's screen and, unless the frame is maximised, fits the frame to it.
    void initialUpdate();
    // After the document switched screens: attach the new one, fit the frame when the
    // preference asks for it, and repaint everything.
    void onUpdate();
    // The frame of the window became active or inactive: the screen bar follows.
    void activateView(bool active);
    // The station of the screen closes: the document closes.
    void stationClosing();
    // The colours changed: everything is drawn again.
    void paletteChanged();
    // Closes the frame the view sits in (the view itself when it has none), soon.
    void closeFrame();

    // Repaints each rectangle of the list (origin relative, inclusive; the empty rectangle
    // skipped) from the background up.
    void repaintDirtyRects(const gdirtyRectList& list);
    // The colour under the screen's objects in this window.
    platform::DrawColor backgroundColor() const;
    // The back buffer: what the window shows of the screen.
    const QImage& backBuffer() const noexcept { return m_back.image(); }

    // The whole screen with its operable controls drawn as push buttons.
    QImage captureBitmap() const;
    // Copies the screen to the clipboard; beeps when it cannot.
    void onCapture();
    // Fits the frame to the screen: the client area becomes the screen's size.
    void onAutoSize();
    bool autoSizeEnabled() const;
    void onCloseOthers();
    bool closeOthersEnabled() const;

    // Prints the screen with the application's page setup, every page (or the printer's
    // page range); answers the layout used.
    gprintLayout print(QPrinter& printer);
    // Prints the captured screen with that page setup, on any thread: the screen's resolution
    // (dots per inch across and down) sizes it when it is not fitted to the page. began, when
    // given, tells whether the printer took the painter.
    static gprintLayout printImage(QPrinter& printer, const QImage& image, const gpageSetup& setup, int screenDpiX,
                                   int screenDpiY, bool* began = nullptr);
    // The number of pages the print dialog may offer before printing starts: 1 when fitting
    // to the page, otherwise unknown (0).
    int32_t preparePrinting();
    // The Print command: the printing system asked away from the window's thread, then the
    // print dialog for the window's screen, then the pages: a PDF file is written away from
    // the window's thread, a job painted and handed to the printing system away from it.
    void onPrint();
    // The printing's file work and questions to the printing system (tests shorten their bounds).
    gfileAway& fileAway() { return m_fileAway; }
    gprintAsker& printAsker() { return m_printAsker; }

    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, platform::CommandState& state) override;

    // gscreenWindow
    void postDirtyRects(std::unique_ptr<gdirtyRectList> list) override;
    void redrawArea(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void redrawWhole() override;
    void setVisible(bool visible) override;
    void setRedraw(bool on) override;
    bool isScreenView() const override { return true; }
    void activate() override;
    std::unique_ptr<gcontrolButton> createButton(gindControl& control, int32_t left, int32_t top, int32_t right,
                                                 int32_t bottom, bool visible) override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // The print box for the printer the printing system answered with, then the pages.
    void printAsked(const std::shared_ptr<QPrinter>& printer, bool onePage);
    void attachScreen();
    void renderAll();
    void updateScrollBars();
    void recordScrollPosition();
    void resizeParentToFit();
    QWidget* frame() const;
    // Opens the context menu for the client point.
    void openContextMenu(QPoint client, QPoint global);

    std::unique_ptr<CScreenDoc> m_document;
    gscreenBackBuffer m_back;
    gpageSetup m_pageSetup;
    gfileAway m_fileAway;
    gprintAsker m_printAsker;
};

// Makes the document and the view of a screen; place puts the view in its frame before the
// screen is attached and the frame fitted to it.
CScreenView* gopenScreenWindow(gscreenViewHost& host, gscreen& screen, const std::function<void(CScreenView&)>& place);
