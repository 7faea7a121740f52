// The editor window: construction of the widget tree, the canvas view, the
// shot id, the window's event overrides, the error box and the push-button
// factory. Every other concern lives in its own AnnotateWindow*.cpp.
#include "annotate/AnnotateWindow.h"

#include "annotate/model/ShotPhotoItem.h"
#include "cloud/AuthSession.h"
#include "core/ErrorCatalog.h"
#include "core/LocalStore.h"
#include "imaging/CameraCapture.h"
#include "platform/mac/MacIcons.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDebug>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>
#include <QStatusBar>
#include <QStyleHints>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const QColor kIconTint(0xF5, 0xF5, 0xF7);

const char* kToolsBarStyle =
    "#AnnotateTools { background: #2c2c2e; border: 1px solid #6e6e73; border-radius: 14px; padding: 3px 6px; "
    "spacing: 2px; }"
    "#AnnotateTools QToolButton { background: transparent; border: none; border-radius: 6px; padding: 3px; "
    "min-width: 22px; min-height: 22px; }"
    // A bar cut to a narrow canvas squeezes its buttons down to their
    // minimum: a text button keeps at least its 16-pixel icon.
    "#AnnotateTools QToolButton#BgPreset { padding: 2px 6px; min-width: 16px; color: #f2f2f7; }"
    "#AnnotateTools QToolButton:hover { background: #3a3a3c; }"
    "#AnnotateTools QToolButton:checked { background: #0a84ff; }"
    "#AnnotateTools QToolBar::separator { background: #636366; width: 1px; margin: 4px 3px; }"
    // The descendant rule above never reaches the bar's own separators.
    "QToolBar#AnnotateTools::separator { background: #636366; width: 1px; margin: 4px 3px; }"
    "#AnnotateTools QLabel { color: #f2f2f7; background: transparent; font-size: 11px; }"
    "#AnnotateTools QCheckBox { color: #f2f2f7; background: transparent; spacing: 2px; font-size: 11px; }";

struct PresetColor {
    const char* name;
    QRgb rgb;
};

const PresetColor kPresetColors[] = {
    {"Red", 0xFF3B30},   {"Yellow", 0xFFCC00}, {"Green", 0x34C759}, {"Blue", 0x007AFF},
    {"Purple", 0x5856D6}, {"White", 0xFFFFFF}, {"Black", 0x000000},
};

const char* kBackgroundNames[] = {"None", "Red-Pink", "Yellow-Orange", "Green-Teal", "Blue-Violet",
                                  "Magenta-Purple"};

struct Agent {
    const char* icon;
    const char* name;
    const char* bundleId;
};

const Agent kAgents[] = {
    {"claude.svg", "Claude", "com.anthropic.claudefordesktop"},
    {"codex.svg", "Codex", "com.openai.codex"},
    {"cursor.svg", "Cursor", "com.todesktop.230313mzl4w4u92"},
    {"opencode.svg", "OpenCode", "ai.opencode.desktop"},
};

QIcon toolIcon(const QString& symbol)
{
    QIcon icon = macToolbarIcon(symbol, kIconTint);
    if (icon.isNull())
        qInfo() << "AnnotateWindow: icon symbol=" << symbol << "iconNull=" << true;
    return icon;
}

// A view point in whole pixels: halves away from zero, clamped to int.
QPoint roundViewPoint(const QPointF& p)
{
    const auto toInt = [](double v) {
        const double r = std::round(v);
        return int(std::clamp(r, double(INT_MIN), double(INT_MAX)));
    };
    return QPoint(toInt(p.x()), toInt(p.y()));
}

QSlider* makeBarSlider(int min, int max, int value, const QString& tip)
{
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(min, max);
    slider->setValue(value);
    slider->setFixedWidth(40);
    slider->setToolTip(tip);
    slider->setAccessibleName(tip);
    slider->setFocusPolicy(Qt::NoFocus);
    return slider;
}

// A popup panel of round swatch buttons, one per action, in a vertical column.
QMenu* makeSwatchMenu(QWidget* parentButton, const QList<QAction*>& actions)
{
    auto* menu = new QMenu(parentButton);
    auto* panel = new QWidget(menu);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);
    layout->setAlignment(Qt::AlignHCenter);
    for (QAction* action : actions) {
        auto* button = new QToolButton(panel);
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIconSize(QSize(22, 22));
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    auto* widgetAction = new QWidgetAction(menu);
    widgetAction->setDefaultWidget(panel);
    menu->addAction(widgetAction);
    return menu;
}

void popupBelow(QToolButton* button, QMenu* menu, const char* what)
{
    if (!button || !menu) {
        qWarning().noquote() << QStringLiteral("AnnotateWindow: %1 menu missing on click").arg(QLatin1String(what));
        return;
    }
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

} // namespace

// The canvas view: hands pointer and key input to the window and draws the
// shot border and selection handles over the scene.
class EditorView : public QGraphicsView {
public:
    EditorView(QGraphicsScene* scene, AnnotateWindow* window)
        : QGraphicsView(scene)
        , window(window)
    {
    }
    ~EditorView() override = default;

    QSize sizeHint() const override { return QSize(1, 1); }

    // True when there were margins to clear.
    bool clearFitViewportMargins()
    {
        const QMargins margins = viewportMargins();
        if (margins.isNull())
            return false;
        qInfo() << "EditorView: setFitViewportMargins" << margins;
        setViewportMargins(0, 0, 0, 0);
        return true;
    }
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        const QPointF scenePos = mapToScene(roundViewPoint(event->position()));
        qInfo() << "EditorView: mousePress" << scenePos;
        if (window->viewPress(event, scenePos))
            QGraphicsView::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const QPointF scenePos = mapToScene(roundViewPoint(event->position()));
        qInfo() << "EditorView: mouseRelease" << scenePos;
        if (window->viewRelease(event, scenePos))
            QGraphicsView::mouseReleaseEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        const QPointF scenePos = mapToScene(roundViewPoint(event->position()));
        if (window->viewMove(event, scenePos))
            QGraphicsView::mouseMoveEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        qInfo() << "EditorView: keyPress key=" << event->key();
        if (!window->viewKeyPress(event))
            QGraphicsView::keyPressEvent(event);
    }

    void drawForeground(QPainter* painter, const QRectF& rect) override
    {
        QGraphicsView::drawForeground(painter, rect);
        window->paintShotBorder(painter);
        window->paintSelectHandles(painter);
    }

private:
    AnnotateWindow* window;
};

QPushButton* makeNativeToolbarButton(const QString& text, bool isDefault)
{
    auto* button = new QPushButton(text);
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    button->setFocusPolicy(Qt::NoFocus);
    qInfo() << "makeNativeToolbarButton:" << text << "default=" << isDefault;
    return button;
}

AnnotateWindow::AnnotateWindow(const QImage& shotImage, AuthSession* sessionLink, CloudClient* cloudLink,
                               QWidget* parent)
    : QMainWindow(parent)
    , session(sessionLink)
    , cloud(cloudLink)
    , shot(shotImage.convertToFormat(QImage::Format_ARGB32))
{
    // Shot id: 48 random bits as twelve lower-case hex digits.
    fileId.reserve(12);
    for (int i = 0; i < 12; ++i)
        fileId += QString::number(QRandomGenerator::global()->generate() >> 28, 16);
    qInfo() << "AnnotateWindow: makeShotFileId hash=" << fileId;

    textSize = LocalStore::textSize();
    textOutline = LocalStore::textOutline();
    qInfo() << "AnnotateWindow: constructed fileId=" << fileId << "textSize=" << textSize
            << "textOutline=" << textOutline;

    setWindowTitle(QStringLiteral("Tavrinel \u2014 Annotate"));
    setAttribute(Qt::WA_QuitOnClose, false);

    buildScene();
    buildView();

    undoStack = new QUndoStack(this);
    connect(undoStack, &QUndoStack::indexChanged, this, [this](int) { updateStrokeFillVisibility(); });

    buildToolsBar();
    buildShareButtons();
    ensureBlurSidebar();
    buildCentralWidget();
    buildPhotoOverlay();

    statusBar()->showMessage(QStringLiteral("Select or drag to annotate. Ctrl+Z undo."));

    applyCanvasChrome();
    updateStrokeFillVisibility();
    applyWindowScreenLayout();
    ensureUpdateCard();

    if (QStyleHints* hints = QGuiApplication::styleHints()) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        connect(hints, &QStyleHints::colorSchemeChanged, this, [this](Qt::ColorScheme scheme) {
            qInfo() << "AnnotateWindow: colorSchemeChanged scheme=" << int(scheme);
            applyAnnotateChromeTheme();
        });
#else
        // Qt 6.4 has no colour-scheme signal; a scheme switch arrives as a
        // palette or theme change through changeEvent.
        Q_UNUSED(hints);
#endif
    }
    applyAnnotateChromeTheme();
    qInfo() << "AnnotateWindow: opened" << shot.width() << "x" << shot.height();
}

AnnotateWindow::~AnnotateWindow()
{
    // Qt deletes the children after this class's part of the object is gone;
    // the undo stack signals while it clears itself and must not call back.
    if (undoStack) {
        disconnect(undoStack, nullptr, this, nullptr);
        undoStack->blockSignals(true);
    }
}

void AnnotateWindow::buildScene()
{
    scene = new QGraphicsScene(this);

    backdrop = new QGraphicsRectItem();
    backdrop->setZValue(-2);
    backdrop->setPen(Qt::NoPen);
    backdrop->setAcceptedMouseButtons(Qt::NoButton);
    backdrop->setVisible(false);
    scene->addItem(backdrop);

    shotItem = new ShotPhotoItem(QPixmap::fromImage(shot));
    shotItem->setZValue(-1);
    scene->addItem(shotItem);

    shotShadow = new QGraphicsDropShadowEffect(this);
    shotShadow->setColor(QColor(0, 0, 0, 140));
    shotShadow->setEnabled(false);
    shotItem->setGraphicsEffect(shotShadow);

    scene->setSceneRect(0, 0, shot.width(), shot.height());
}

void AnnotateWindow::buildView()
{
    auto* editorView = new EditorView(scene, this);
    view = editorView;
    view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    view->setDragMode(QGraphicsView::NoDrag);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setAttribute(Qt::WA_MouseTracking);
    view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    view->setFrameShape(QFrame::NoFrame);
    QPalette pal = view->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, Qt::black);
        pal.setColor(group, QPalette::Window, Qt::black);
    }
    view->setPalette(pal);
    view->viewport()->setPalette(pal);
    view->viewport()->setAutoFillBackground(true);
    view->setBackgroundBrush(QBrush(Qt::black));
    view->setMinimumSize(0, 0);
    view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The fit keeps the whole canvas inside the viewport, so scroll bars would
    // only ever show rounding slack.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QAction* AnnotateWindow::addToolAction(const QString& symbol, const QString& text, void (AnnotateWindow::*slot)())
{
    QAction* action = toolsBar->addAction(toolIcon(symbol), text);
    action->setCheckable(true);
    action->setToolTip(text);
    toolGroup->addAction(action);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void AnnotateWindow::buildToolsBar()
{
    toolsBar = new QToolBar(this);
    toolsBar->setObjectName(QStringLiteral("AnnotateTools"));
    toolsBar->setMovable(false);
    toolsBar->setFloatable(false);
    toolsBar->setAllowedAreas(Qt::NoToolBarArea);
    toolsBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolsBar->setIconSize(QSize(16, 16));
    toolsBar->setAutoFillBackground(false);
    toolsBar->setAttribute(Qt::WA_StyledBackground, true);
    toolsBar->setAttribute(Qt::WA_TranslucentBackground, true);
    toolsBar->setStyleSheet(QLatin1String(kToolsBarStyle));
    auto* barShadow = new QGraphicsDropShadowEffect(toolsBar);
    barShadow->setBlurRadius(22);
    barShadow->setOffset(0, 4);
    barShadow->setColor(QColor(0, 0, 0, 150));
    toolsBar->setGraphicsEffect(barShadow);
    // Only a tool-bar area gives an expanded bar its room; this bar floats, so
    // its own layout pass grows it into rows when the arrow is toggled. An
    // animated window would leave the bar waiting for an area animation that
    // never runs, its items frozen; the window has no docks or areas to animate.
    setAnimated(false);
    if (auto* arrow = toolsBar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        connect(arrow, &QToolButton::toggled, this, [this] { layoutToolsBar(); }, Qt::QueuedConnection);
    else
        qWarning() << "AnnotateWindow: tools bar has no extension button";

    toolGroup = new QActionGroup(this);
    toolGroup->setExclusive(true);

    selectAction = addToolAction(QStringLiteral("cursorarrow"), QStringLiteral("Select"), &AnnotateWindow::setToolSelect);
    squareAction = addToolAction(QStringLiteral("rectangle"), QStringLiteral("Square"), &AnnotateWindow::setToolHighlight);
    stepsAction = toolsBar->addAction(toolIcon(QStringLiteral("list.number")), QStringLiteral("Steps"));
    stepsAction->setCheckable(true);
    stepsAction->setToolTip(QStringLiteral("Steps"));
    toolGroup->addAction(stepsAction);
    connect(stepsAction, &QAction::triggered, this, [this] { setHighlightStyleTool(HighlightStyle::Steps); });
    arrowAction = addToolAction(QStringLiteral("arrow.up.right"), QStringLiteral("Arrow"), &AnnotateWindow::setToolArrow);
    lineAction = addToolAction(QStringLiteral("line.diagonal"), QStringLiteral("Line"), &AnnotateWindow::setToolLine);

    textAction = new QAction(toolIcon(QStringLiteral("textformat")), QStringLiteral("Text"), this);
    textAction->setCheckable(true);
    textAction->setToolTip(QStringLiteral("Text"));
    toolGroup->addAction(textAction);
    connect(textAction, &QAction::triggered, this, &AnnotateWindow::setToolText);
    // Typing texts is not built yet: the Text tool stays unavailable.
    textAction->setEnabled(false);

    // Text group: the Text button, then its Size and Outline controls.
    textGroup = new QFrame(toolsBar);
    textGroup->setObjectName(QStringLiteral("TextGroup"));
    textGroup->setAttribute(Qt::WA_StyledBackground, true);
    textGroup->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* textLayout = new QHBoxLayout(textGroup);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(4);
    auto* textButton = new QToolButton(textGroup);
    textButton->setDefaultAction(textAction);
    textButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    textButton->setFocusPolicy(Qt::NoFocus);
    textButton->setIconSize(QSize(16, 16));
    textButton->setToolTip(QStringLiteral("Text"));
    textButton->setAccessibleName(QStringLiteral("Text"));
    textLayout->addWidget(textButton);
    textSizeLabel = new QLabel(QStringLiteral("Size"), textGroup);
    textLayout->addWidget(textSizeLabel);
    textSizeSlider = makeBarSlider(10, 48, textSize, QStringLiteral("Text size"));
    textLayout->addWidget(textSizeSlider);
    connect(textSizeSlider, &QSlider::sliderPressed, this, &AnnotateWindow::onTextSizePressed);
    connect(textSizeSlider, &QSlider::valueChanged, this, &AnnotateWindow::onTextSizeChanged);
    connect(textSizeSlider, &QSlider::sliderReleased, this, &AnnotateWindow::onTextSizeReleased);
    textOutlineCheck = new QCheckBox(QStringLiteral("Outline"), textGroup);
    textOutlineCheck->setChecked(textOutline);
    textOutlineCheck->setToolTip(QStringLiteral("Text outline"));
    textOutlineCheck->setAccessibleName(QStringLiteral("Text outline"));
    textOutlineCheck->setFocusPolicy(Qt::NoFocus);
    connect(textOutlineCheck, &QCheckBox::toggled, this, &AnnotateWindow::onTextOutlineToggled);
    textLayout->addWidget(textOutlineCheck);
    textSizeLabel->hide();
    textSizeSlider->hide();
    textOutlineCheck->hide();
    toolsBar->addWidget(textGroup);

    // Blur tool and its radius slider.
    blurAction = new QAction(toolIcon(QStringLiteral("circle.lefthalf.filled")), QStringLiteral("Blur"), this);
    blurAction->setCheckable(true);
    blurAction->setToolTip(QStringLiteral("Blur"));
    toolGroup->addAction(blurAction);
    connect(blurAction, &QAction::triggered, this, &AnnotateWindow::setToolBlur);
    blurButton = new QToolButton(toolsBar);
    blurButton->setObjectName(QStringLiteral("BgPreset"));
    blurButton->setDefaultAction(blurAction);
    blurButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    blurButton->setFocusPolicy(Qt::NoFocus);
    blurButton->setToolTip(QStringLiteral("Blur"));
    blurButton->setAccessibleName(QStringLiteral("Blur"));
    toolsBar->addWidget(blurButton);
    blurRadiusSlider = makeBarSlider(0, 20, defaultBlurRadius, QStringLiteral("Blur"));
    connect(blurRadiusSlider, &QSlider::sliderPressed, this, &AnnotateWindow::onBlurRadiusPressed);
    connect(blurRadiusSlider, &QSlider::valueChanged, this, &AnnotateWindow::onBlurRadiusChanged);
    connect(blurRadiusSlider, &QSlider::sliderReleased, this, &AnnotateWindow::onBlurRadiusReleased);
    blurRadiusAction = toolsBar->addWidget(blurRadiusSlider);
    blurRadiusAction->setVisible(false);
    blurRadiusSlider->hide();

    // Photo button.
    photoButton = new QToolButton(toolsBar);
    photoButton->setObjectName(QStringLiteral("Photo"));
    photoButton->setIcon(toolIcon(QStringLiteral("camera")));
    photoButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    photoButton->setCheckable(true);
    photoButton->setFocusPolicy(Qt::NoFocus);
    photoButton->setToolTip(QStringLiteral("Photo"));
    photoButton->setAccessibleName(QStringLiteral("Photo"));
    connect(photoButton, &QToolButton::clicked, this, &AnnotateWindow::togglePhotoPreview);
    // The camera photo is not built yet.
    photoButton->setEnabled(false);
    toolsBar->addWidget(photoButton);

    buildPhotoChoice();
    buildCopyHint();

    squareAction->setChecked(true);
    toolsBar->addSeparator();

    undoAction = toolsBar->addAction(toolIcon(QStringLiteral("arrow.uturn.backward")), QStringLiteral("Undo"));
    undoAction->setToolTip(QStringLiteral("Undo"));
    undoAction->setShortcut(QKeySequence::Undo);
    connect(undoAction, &QAction::triggered, this, &AnnotateWindow::undo);
    redoAction = toolsBar->addAction(toolIcon(QStringLiteral("arrow.uturn.forward")), QStringLiteral("Redo"));
    redoAction->setToolTip(QStringLiteral("Redo"));
    redoAction->setShortcut(QKeySequence::Redo);
    connect(redoAction, &QAction::triggered, this, &AnnotateWindow::redo);
    toolsBar->addSeparator();

    buildColorMenu();

    strokeLabel = new QLabel(QStringLiteral("Stroke"));
    strokeLabelAction = toolsBar->addWidget(strokeLabel);
    strokeSlider = makeBarSlider(1, 16, strokeWidth, QStringLiteral("Stroke"));
    connect(strokeSlider, &QSlider::sliderPressed, this, &AnnotateWindow::onStrokePressed);
    connect(strokeSlider, &QSlider::valueChanged, this, &AnnotateWindow::onStrokeChanged);
    connect(strokeSlider, &QSlider::sliderReleased, this, &AnnotateWindow::onStrokeReleased);
    strokeSliderAction = toolsBar->addWidget(strokeSlider);
    fillLabel = new QLabel(QStringLiteral("Fill"));
    fillLabelAction = toolsBar->addWidget(fillLabel);
    fillSlider = makeBarSlider(0, 100, int(std::lround(fillAlpha * 100.0 / 255.0)), QStringLiteral("Fill"));
    connect(fillSlider, &QSlider::sliderPressed, this, &AnnotateWindow::onFillPressed);
    connect(fillSlider, &QSlider::valueChanged, this, &AnnotateWindow::onFillChanged);
    connect(fillSlider, &QSlider::sliderReleased, this, &AnnotateWindow::onFillReleased);
    fillSliderAction = toolsBar->addWidget(fillSlider);

    buildBackgroundMenu();

    radiusLabel = new QLabel(QStringLiteral("Radius"));
    radiusLabelAction = toolsBar->addWidget(radiusLabel);
    radiusSlider = makeBarSlider(0, 80, cornerRadius, QStringLiteral("Radius"));
    connect(radiusSlider, &QSlider::valueChanged, this, &AnnotateWindow::onRadiusChanged);
    radiusSliderAction = toolsBar->addWidget(radiusSlider);
    shadowLabel = new QLabel(QStringLiteral("Shadow"));
    shadowLabelAction = toolsBar->addWidget(shadowLabel);
    shadowSlider = makeBarSlider(0, 40, shadowAmount, QStringLiteral("Shadow"));
    connect(shadowSlider, &QSlider::valueChanged, this, &AnnotateWindow::onShadowChanged);
    shadowSliderAction = toolsBar->addWidget(shadowSlider);

    auto* spacer = new QWidget(toolsBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    spacer->setMinimumWidth(0);
    toolsBar->addWidget(spacer);
    toolsBar->addSeparator();

    for (const Agent& agent : kAgents) {
        auto* button = new QToolButton(toolsBar);
        QIcon icon = macResourceIcon(QLatin1String(agent.icon));
        if (icon.isNull())
            qInfo() << "AnnotateWindow: agent icon" << agent.icon << "iconNull=" << true;
        button->setIcon(icon);
        button->setIconSize(QSize(16, 16));
        button->setAccessibleName(QLatin1String(agent.name));
        button->setFocusPolicy(Qt::NoFocus);
        button->setCheckable(false);
        button->setAutoRaise(true);
        const QString name = QLatin1String(agent.name);
        const QString bundleId = QLatin1String(agent.bundleId);
        connect(button, &QToolButton::clicked, this,
                [this, button, name, bundleId] { copyExportedImageToClipboard(button, name, bundleId); });
        // Copying to an assistant is not built yet.
        button->setEnabled(false);
        toolsBar->addWidget(button);
        agentButtons.append(button);
    }
    toolsBar->addSeparator();
}

void AnnotateWindow::buildPhotoChoice()
{
    photoChoice = new QFrame(this);
    photoChoice->setObjectName(QStringLiteral("PhotoChoice"));
    photoChoice->setFrameShape(QFrame::StyledPanel);
    photoChoice->setStyleSheet(QStringLiteral(
        "#PhotoChoice { background: #2c2c2e; border: 1px solid #6e6e73; border-radius: 12px; }"
        "#PhotoChoice QLabel { color: #f2f2f7; background: transparent; font-size: 28px; }"));
    auto* layout = new QHBoxLayout(photoChoice);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(10);
    photoPictureButton = makeNativeToolbarButton(QStringLiteral("Picture"), false);
    photoTimerButton = makeNativeToolbarButton(QStringLiteral("5s timer"), false);
    photoChoiceCountdown = new QLabel(QStringLiteral("5"));
    photoChoiceCountdown->setAlignment(Qt::AlignCenter);
    photoChoiceCountdown->setMinimumWidth(48);
    photoChoiceCountdown->hide();
    layout->addWidget(photoPictureButton);
    layout->addWidget(photoTimerButton);
    layout->addWidget(photoChoiceCountdown);
    connect(photoPictureButton, &QPushButton::clicked, this, &AnnotateWindow::startPhotoPicture);
    connect(photoTimerButton, &QPushButton::clicked, this, &AnnotateWindow::startPhotoTimer5);
    photoChoice->hide();
}

void AnnotateWindow::buildCopyHint()
{
    copyHint = new QFrame(this);
    copyHint->setObjectName(QStringLiteral("CopyHint"));
    copyHint->setFrameShape(QFrame::StyledPanel);
    copyHint->setAttribute(Qt::WA_StyledBackground, true);
    copyHint->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    copyHint->setStyleSheet(QStringLiteral(
        "#CopyHint { background: #2c2c2e; border: 1px solid #6e6e73; border-radius: 12px; }"
        "#CopyHint QLabel { color: #f2f2f7; background: transparent; font-size: 13px; }"));
    auto* layout = new QHBoxLayout(copyHint);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(0);
    copyHintLabel = new QLabel(copyHint);
    copyHintLabel->setAlignment(Qt::AlignCenter);
    copyHintLabel->setWordWrap(false);
    layout->addWidget(copyHintLabel);
    auto* shadow = new QGraphicsDropShadowEffect(copyHint);
    shadow->setBlurRadius(22);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 150));
    copyHint->setGraphicsEffect(shadow);
    copyHint->hide();

    copyHintTimer = new QTimer(this);
    copyHintTimer->setSingleShot(true);
    connect(copyHintTimer, &QTimer::timeout, this, [this] {
        qInfo() << "AnnotateWindow: copy hint timeout";
        hideCopyHint();
    });
}

void AnnotateWindow::buildColorMenu()
{
    colorButton = new QToolButton(toolsBar);
    colorButton->setObjectName(QStringLiteral("ColorPreset"));
    colorButton->setText(QStringLiteral("Color"));
    colorButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    colorButton->setFocusPolicy(Qt::NoFocus);
    colorButton->setToolTip(QStringLiteral("Color"));
    colorButton->setAccessibleName(QStringLiteral("Color"));
    colorButton->setIconSize(QSize(16, 16));
    colorButton->setIcon(colorCircleIcon(annotateColor));

    colorGroup = new QActionGroup(this);
    colorGroup->setExclusive(true);
    QList<QAction*> actions;
    for (int i = 0; i < int(std::size(kPresetColors)); ++i) {
        const QColor color = QColor::fromRgb(kPresetColors[i].rgb);
        auto* action = new QAction(colorCircleIcon(color), QLatin1String(kPresetColors[i].name), colorGroup);
        action->setToolTip(action->text());
        action->setCheckable(true);
        action->setData(color);
        connect(action, &QAction::triggered, this, [this, i, color](bool checked) {
            qInfo() << "AnnotateWindow: color circle picked id=" << i << color << "checked=" << checked;
            if (!checked)
                return;
            setAnnotateColor(color);
            if (colorMenu)
                colorMenu->close();
        });
        actions.append(action);
    }
    actions.first()->setChecked(true);
    colorMenu = makeSwatchMenu(colorButton, actions);
    connect(colorButton, &QToolButton::clicked, this, [this] { popupBelow(colorButton, colorMenu, "Color"); });
    // Changing the colour is not built yet.
    colorButton->setEnabled(false);
    toolsBar->addWidget(colorButton);
}

void AnnotateWindow::buildBackgroundMenu()
{
    backgroundButton = new QToolButton(toolsBar);
    backgroundButton->setObjectName(QStringLiteral("BgPreset"));
    backgroundButton->setText(QStringLiteral("Background"));
    backgroundButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    backgroundButton->setFocusPolicy(Qt::NoFocus);
    backgroundButton->setToolTip(QStringLiteral("Background"));
    backgroundButton->setAccessibleName(QStringLiteral("Background"));
    backgroundButton->setIconSize(QSize(16, 16));

    backgroundGroup = new QActionGroup(this);
    backgroundGroup->setExclusive(true);
    QList<QAction*> actions;
    for (int id = 0; id < int(std::size(kBackgroundNames)); ++id) {
        auto* action = new QAction(backgroundCircleIcon(id), QLatin1String(kBackgroundNames[id]), backgroundGroup);
        action->setToolTip(action->text());
        action->setCheckable(true);
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id](bool checked) {
            qInfo() << "AnnotateWindow: background picked id=" << id << "checked=" << checked;
            if (!checked)
                return;
            setBackgroundPreset(id);
            if (backgroundMenu)
                backgroundMenu->close();
        });
        actions.append(action);
    }
    backgroundMenu = makeSwatchMenu(backgroundButton, actions);
    connect(backgroundButton, &QToolButton::clicked, this,
            [this] { popupBelow(backgroundButton, backgroundMenu, "Background"); });
    bgPreset = 0;
    backgroundButton->setIcon(backgroundCircleIcon(0));
    actions.first()->setChecked(true);
    toolsBar->addWidget(backgroundButton);
}

void AnnotateWindow::buildShareButtons()
{
    saveButton = makeNativeToolbarButton(QStringLiteral("Save"), false);
    shareButton = makeNativeToolbarButton(QStringLiteral("Share Link"), true);
    shareButton->setMinimumWidth(shareButton->sizeHint().width());
    shareBusyBar = new QProgressBar(shareButton);
    shareBusyBar->setRange(0, 0);
    shareBusyBar->setTextVisible(false);
    shareBusyBar->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    shareBusyBar->hide();
    shareProgressBar = new QProgressBar(toolsBar);
    shareProgressBar->setRange(0, 100);
    shareProgressBar->setValue(0);
    shareProgressBar->setTextVisible(true);
    shareProgressBar->setFixedSize(88, 16);
    shareProgressBar->hide();
    connect(saveButton, &QPushButton::clicked, this, &AnnotateWindow::saveLocal);
    connect(shareButton, &QPushButton::clicked, this, &AnnotateWindow::share);
    if (session) {
        connect(session, &AuthSession::websiteSignInSettled, this, &AnnotateWindow::onWebsiteSignInSettled);
    } else {
        qWarning() << "AnnotateWindow: no AuthSession, Share cannot start website sign-in";
    }
    // Saving and sharing are not built yet.
    saveButton->setEnabled(false);
    shareButton->setEnabled(false);
    toolsBar->addWidget(saveButton);
    shareProgressAction = toolsBar->addWidget(shareProgressBar);
    shareProgressAction->setVisible(false);
    toolsBar->addWidget(shareButton);
}

void AnnotateWindow::buildCentralWidget()
{
    auto* body = new QWidget(this);
    auto* layout = new QHBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(view, 1);
    if (blurSidebar) {
        layout->addWidget(blurSidebar, 0);
        blurSidebar->hide();
    }
    setCentralWidget(body);
    layoutToolsBar();
    view->setAlignment(Qt::AlignCenter);
}

void AnnotateWindow::buildPhotoOverlay()
{
    camera = new CameraCapture(this);
    connect(camera, &CameraCapture::stillReady, this, &AnnotateWindow::onPhotoStillReady);
    connect(camera, &CameraCapture::stillFailed, this, &AnnotateWindow::onPhotoStillFailed);
    photoCountdownTimer = new QTimer(this);
    photoCountdownTimer->setInterval(1000);
    photoCountdownTimer->setSingleShot(false);
    connect(photoCountdownTimer, &QTimer::timeout, this, &AnnotateWindow::onPhotoCountdownTick);

    photoPip = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    photoPip->setAttribute(Qt::WA_ShowWithoutActivating, true);
    photoPip->setAttribute(Qt::WA_MacAlwaysShowToolWindow, true);
    photoPip->setAttribute(Qt::WA_TranslucentBackground, true);
    photoPip->setAttribute(Qt::WA_MouseTracking, true);
    photoPip->setAttribute(Qt::WA_QuitOnClose, false);
    photoPip->setAutoFillBackground(false);
    photoPip->setCursor(Qt::OpenHandCursor);
    photoPip->installEventFilter(this);
    photoPip->hide();
    photoPipCountdown = new QLabel(photoPip);
    photoPipCountdown->setAlignment(Qt::AlignCenter);
    photoPipCountdown->setAutoFillBackground(false);
    photoPipCountdown->setStyleSheet(
        QStringLiteral("color: white; background-color: transparent; font-size: 36px; font-weight: 700;"));
    photoPipCountdown->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    photoFlash = new QWidget(view->viewport());
    photoFlash->setStyleSheet(QStringLiteral("background: white;"));
    photoFlash->hide();
}

bool AnnotateWindow::clearViewportMargins(QGraphicsView* view)
{
    return view && static_cast<EditorView*>(view)->clearFitViewportMargins();
}

void AnnotateWindow::showError(const QString& code)
{
    qWarning() << "AnnotateWindow: showError" << code;
    // On the heap: the window may be closed and deleted while the box waits,
    // taking the box with it; a box on the stack would then be freed twice.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tavrinel"),
                                                ErrorCatalog::message(code), QMessageBox::Ok, this);
    box->setDefaultButton(static_cast<QPushButton*>(nullptr));
    box->exec();
    delete box.data();
}

void AnnotateWindow::handlePress(QPointF pos)
{
    qInfo() << "AnnotateWindow: handlePress" << pos;
}

void AnnotateWindow::handleMove(QPointF) {}

void AnnotateWindow::handleRelease(QPointF) {}

void AnnotateWindow::keyPressEvent(QKeyEvent* event)
{
    qInfo() << "AnnotateWindow: keyPress" << event->key();
    if (!viewKeyPress(event))
        QWidget::keyPressEvent(event);
}

void AnnotateWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    layoutPhotoOverlay();
}

void AnnotateWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    layoutToolsBar();
    layoutUpdateCard();
    fitShotToWindow();
    layoutPhotoOverlay();
    layoutPhotoChoice();
}

void AnnotateWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!screenLayoutApplied) {
        screenLayoutApplied = true;
        applyWindowScreenLayout();
    }
    layoutToolsBar();
    layoutUpdateCard();
    fitShotToWindow();
    layoutPhotoOverlay();
    layoutPhotoChoice();
    if (!kickoffScheduled) {
        kickoffScheduled = true;
        QTimer::singleShot(0, this, [this] {
            qInfo() << "AnnotateWindow: auto redact kickoff after show restored=" << restored;
            maybeStartAutoRedact();
        });
    }
}

void AnnotateWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ThemeChange || event->type() == QEvent::PaletteChange) {
        qInfo() << "AnnotateWindow: changeEvent type=" << int(event->type());
        applyAnnotateChromeTheme();
    }
}

void AnnotateWindow::closeEvent(QCloseEvent* event)
{
    if (shareBusy) {
        qInfo() << "AnnotateWindow: close ignored while share upload is running";
        event->ignore();
        return;
    }
    qInfo() << "AnnotateWindow: close, stop photo without destroying Tool QWindow"
            << " quitOnClose=" << testAttribute(Qt::WA_QuitOnClose);
    abortPhotoCycle(true, false);
    commitTextEdit();
    ++redactGeneration;
    sensitiveDetectRunning = false;
    qInfo() << "AnnotateWindow: close bump redactGeneration=" << redactGeneration;
    if (undoStack) {
        qInfo() << "AnnotateWindow: undo disconnected before close index=" << undoStack->index()
                << " count=" << undoStack->count();
        disconnect(undoStack, nullptr, this, nullptr);
        undoStack->blockSignals(true);
    }
    notifyUpdaterEditorWillClose();
    QWidget::closeEvent(event);
}
