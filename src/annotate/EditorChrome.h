#pragma once

// Placement of the editor's floating chrome over the canvas (tools bar,
// bottom cards, copy hint, photo overlay), the window's size on its screen,
// the fit of the canvas into the view and the chrome's theme.
#include <QObject>
#include <QRect>

class BlurSidebar;
class CopyHint;
class EditorDocument;
class PhotoOverlay;
class QGraphicsView;
class QMainWindow;
class QWidget;
class ToolsBar;
class UpdateCard;

void styleGrayToolbarButton(QWidget* button);

class EditorChrome : public QObject {
    Q_OBJECT

public:
    struct Parts {
        QMainWindow* window = nullptr;
        EditorDocument* doc = nullptr;
        QGraphicsView* view = nullptr;
        ToolsBar* toolsBar = nullptr;
        BlurSidebar* sidebar = nullptr;
        CopyHint* copyHint = nullptr;
        PhotoOverlay* photo = nullptr;
        UpdateCard* updateCard = nullptr;
    };
    explicit EditorChrome(QObject* parent);
    // Filled in as the window builds its parts; any may still be null.
    Parts parts;

    QRect editorCanvasRect() const;
    int editorChromeBottomInset() const;
    void layoutToolsBar();
    void layoutBottomBars();
    void layoutUpdateCard() { layoutBottomBars(); }
    void fitShotToWindow();
    void setBlurSidebarVisible(bool on);
    void relayoutEditorChrome();
    void applyWindowScreenLayout();
    void applyAnnotateChromeTheme();

private:
    void placeBottomBar(QWidget* bar, const char* name, const QRect& canvas, int* yBottom);
};
