/*
 * Builds the floating annotation tool bar. Its drawing tools are checkable actions in one
 * exclusive group. It has popup swatch menus for colour and background, sliders for each tool
 * setting, and the Photo, agent, Save and Share Link buttons, and it reports what the user picks
 * through signals. The constructor adds everything in bar order and calls the build helpers at
 * fixed points, so their widgets land between the right separators. The editor pushes state back
 * through the sync, set and show methods, which block signals so that a mirrored value is not
 * re-emitted as a user pick.
 */
#include "annotate/ToolsBar.h"

#include "annotate/EditorDocument.h"
#include "platform/mac/MacIcons.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDebug>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <cmath>

namespace {

// Light tint handed to the platform icon loader, so the symbol glyphs stay visible on the dark bar
// background.
const QColor kIconTint(0xF5, 0xF5, 0xF7);

// Style sheet for the whole bar, matched through the object name set in the constructor. The
// BgPreset and ColorPreset rules reach buttons by their object names, so renaming either button
// drops that styling.
const char* kToolsBarStyle =
    "#AnnotateTools { background: #2c2c2e; border: 1px solid #6e6e73; border-radius: 14px; padding: 3px 6px; "
    "spacing: 2px; }"
    "#AnnotateTools QToolButton { background: transparent; border: none; border-radius: 6px; padding: 3px; "
    "min-width: 22px; min-height: 22px; }"
    // A bar cut to a narrow canvas squeezes its buttons down to their
    // minimum: a text button keeps at least its 16-pixel icon.
    "#AnnotateTools QToolButton#BgPreset { padding: 2px 6px; min-width: 16px; color: #f2f2f7; }"
    // Without it the Color button's word takes the palette's dark text and
    // reads as disabled on the dark bar.
    "#AnnotateTools QToolButton#ColorPreset { color: #f2f2f7; }"
    "#AnnotateTools QToolButton:hover { background: #3a3a3c; }"
    "#AnnotateTools QToolButton:checked { background: #0a84ff; }"
    "#AnnotateTools QToolBar::separator { background: #636366; width: 1px; margin: 4px 3px; }"
    // The descendant rule above never reaches the bar's own separators.
    "QToolBar#AnnotateTools::separator { background: #636366; width: 1px; margin: 4px 3px; }"
    "#AnnotateTools QLabel { color: #f2f2f7; background: transparent; font-size: 11px; }"
    "#AnnotateTools QCheckBox { color: #f2f2f7; background: transparent; spacing: 2px; font-size: 11px; }";

// One swatch of the colour menu: its label and its 0xRRGGBB value, which QColor::fromRgb turns
// into an opaque colour.
struct PresetColor {
    const char* name;
    QRgb rgb;
};

// Array order is the menu order, and the first entry is the swatch checked when the menu is built.
const PresetColor kPresetColors[] = {
    {"Red", 0xFF3B30},   {"Yellow", 0xFFCC00}, {"Green", 0x34C759}, {"Blue", 0x007AFF},
    {"Purple", 0x5856D6}, {"White", 0xFFFFFF}, {"Black", 0x000000},
};

// Background names indexed by preset id. Index 0 is the no-background choice, drawn as a
// struck-out ring; each higher id gets its gradient from backgroundPresetColors. The id is also
// stored as action data and emitted by backgroundPicked.
const char* kBackgroundNames[] = {"None", "Red-Pink", "Yellow-Orange", "Green-Teal", "Blue-Violet",
                                  "Magenta-Purple"};

// One agent button: the resource icon file, the name used as accessible name and signal argument,
// and the bundle id passed with agentClicked.
struct Agent {
    const char* icon;
    const char* name;
    const char* bundleId;
};

// One button is added per entry, in this order, between the two separators that follow the
// expanding spacer.
const Agent kAgents[] = {
    {"claude.svg", "Claude", "com.anthropic.claudefordesktop"},
    {"codex.svg", "Codex", "com.openai.codex"},
    {"cursor.svg", "Cursor", "com.todesktop.230313mzl4w4u92"},
    {"opencode.svg", "OpenCode", "ai.opencode.desktop"},
};

// Loads a platform toolbar symbol tinted for the dark bar. A null icon is logged and still
// returned, so the caller's button is built either way.
QIcon toolIcon(const QString& symbol)
{
    QIcon icon = macToolbarIcon(symbol, kIconTint);
    if (icon.isNull())
        qInfo() << "AnnotateWindow: icon symbol=" << symbol << "iconNull=" << true;
    return icon;
}

// Compact 40-pixel horizontal slider shared by every bar setting. The tip doubles as the
// accessible name, and NoFocus stops a click on it from taking keyboard focus.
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
    // The menu is parented to the button, so it is destroyed with it. The swatches are tool
    // buttons in one panel wrapped in a QWidgetAction, not menu items, so they show as a centred
    // column of icons.
    auto* menu = new QMenu(parentButton);
    auto* panel = new QWidget(menu);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);
    layout->setAlignment(Qt::AlignHCenter);
    for (QAction* action : actions) {
        auto* button = new QToolButton(panel);
        // setDefaultAction ties each button to its action: a click triggers the action, and the
        // button mirrors the action's icon and checked state.
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setFocusPolicy(Qt::NoFocus);
        // 22 pixels match the logical size of the 44-pixel swatch pixmaps drawn at device pixel
        // ratio 2.
        button->setIconSize(QSize(22, 22));
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    auto* widgetAction = new QWidgetAction(menu);
    widgetAction->setDefaultWidget(panel);
    menu->addAction(widgetAction);
    return menu;
}

// Opens the menu with its top-left corner at the button's bottom-left, mapped to screen
// coordinates. If the button or the menu is missing, it logs the given label instead.
void popupBelow(QToolButton* button, QMenu* menu, const char* what)
{
    if (!button || !menu) {
        qWarning().noquote() << QStringLiteral("AnnotateWindow: %1 menu missing on click").arg(QLatin1String(what));
        return;
    }
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// Hides and disables together, so a hidden control cannot still take input; a null widget is
// ignored.
void setControlShown(QWidget* widget, bool on)
{
    if (!widget)
        return;
    widget->setVisible(on);
    widget->setEnabled(on);
}

// Sets the slider while its signals are blocked, so mirroring a value from the editor is not
// re-emitted through the bar's change signals.
void setSliderQuietly(QSlider* slider, int value)
{
    const QSignalBlocker blocker(slider);
    slider->setValue(value);
}

} // namespace

// Push button used for Save, Share Link and the update card. autoDefault is off and focus is
// refused, so the button never takes focus or becomes the Enter target by focus. isDefault only
// marks the one default button.
QPushButton* makeNativeToolbarButton(const QString& text, bool isDefault)
{
    auto* button = new QPushButton(text);
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    button->setFocusPolicy(Qt::NoFocus);
    qInfo() << "makeNativeToolbarButton:" << text << "default=" << isDefault;
    return button;
}

// Draws at 44 pixels with device pixel ratio 2, giving a 22 by 22 logical icon. The 19-unit circle
// is inset 1.5 units, so the 1.5-wide grey outline is not clipped. An invalid colour is filled
// with the same value as the Red preset.
QIcon colorCircleIcon(const QColor& color)
{
    QPixmap pixmap(44, 44);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(180, 180, 180), 1.5));
    painter.setBrush(color.isValid() ? color : QColor(0xFF, 0x3B, 0x30));
    painter.drawEllipse(QRectF(1.5, 1.5, 19, 19));
    painter.end();
    return QIcon(pixmap);
}

// Same pixmap size and circle as colorCircleIcon. Preset 0 or below is an empty grey ring with a
// stroke from lower left to upper right. Any other preset is a borderless circle filled with its
// gradient, running from top-left to bottom-right.
QIcon backgroundCircleIcon(int preset)
{
    QPixmap pixmap(44, 44);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF circle(1.5, 1.5, 19, 19);
    if (preset <= 0) {
        painter.setPen(QPen(QColor(180, 180, 180), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
        painter.drawLine(QPointF(5.5, 16.5), QPointF(16.5, 5.5));
    } else {
        QColor from;
        QColor to;
        backgroundPresetColors(preset, &from, &to);
        QLinearGradient gradient(circle.topLeft(), circle.bottomRight());
        gradient.setColorAt(0, from);
        gradient.setColorAt(1, to);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(circle);
    }
    painter.end();
    return QIcon(pixmap);
}

// cornerRadius and shadowAmount seed the Radius and Shadow sliders; settings seeds the text, blur,
// colour, stroke and fill controls.
ToolsBar::ToolsBar(const ToolSettings& settings, int cornerRadius, int shadowAmount, QWidget* parent)
    : QToolBar(parent)
{
    // This object name is what the #AnnotateTools selectors of kToolsBarStyle match.
    setObjectName(QStringLiteral("AnnotateTools"));
    setMovable(false);
    setFloatable(false);
    // The bar cannot be moved, floated or docked in a main-window tool-bar area; its owner places
    // it.
    setAllowedAreas(Qt::NoToolBarArea);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(16, 16));
    setAutoFillBackground(false);
    // A styled background with a translucent widget background lets the style sheet's rounded
    // border show through at the corners.
    setAttribute(Qt::WA_StyledBackground, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setStyleSheet(QLatin1String(kToolsBarStyle));
    // Same blur, offset and colour as the shadow of UpdateCard.
    auto* barShadow = new QGraphicsDropShadowEffect(this);
    barShadow->setBlurRadius(22);
    barShadow->setOffset(0, 4);
    barShadow->setColor(QColor(0, 0, 0, 150));
    setGraphicsEffect(barShadow);
    // Only a tool-bar area gives an expanded bar its room; this bar floats, so
    // the editor grows it into rows when the arrow is toggled.
    if (QToolButton* arrow = extensionButton())
        connect(arrow, &QToolButton::toggled, this, &ToolsBar::relayoutWanted, Qt::QueuedConnection);
    else
        qWarning() << "AnnotateWindow: tools bar has no extension button";

    // One exclusive group holds every drawing tool, Text and Blur included, so checking one tool
    // unchecks the rest.
    m_toolGroup = new QActionGroup(this);
    m_toolGroup->setExclusive(true);

    // Each addTool call appends a button in bar order. Square and Steps both pick Highlight and
    // differ only in style; the other tools pass Square as their style.
    m_select = addTool(QStringLiteral("cursorarrow"), QStringLiteral("Select"), AnnotateTool::Select,
                       HighlightStyle::Square);
    m_square = addTool(QStringLiteral("rectangle"), QStringLiteral("Square"), AnnotateTool::Highlight,
                       HighlightStyle::Square);
    m_steps = addTool(QStringLiteral("list.number"), QStringLiteral("Steps"), AnnotateTool::Highlight,
                      HighlightStyle::Steps);
    m_arrow = addTool(QStringLiteral("arrow.up.right"), QStringLiteral("Arrow"), AnnotateTool::Arrow,
                      HighlightStyle::Square);
    m_line = addTool(QStringLiteral("line.diagonal"), QStringLiteral("Line"), AnnotateTool::Line,
                     HighlightStyle::Square);

    // Text sits after Line and before Blur in the bar, so its group has to be built at this point.
    buildTextGroup(settings);

    // Blur tool and its radius slider.
    m_blur = new QAction(toolIcon(QStringLiteral("circle.lefthalf.filled")), QStringLiteral("Blur"), this);
    // Blur is created by hand rather than through addTool, so that it can get the text-beside-icon
    // button below instead of a plain bar action.
    m_blur->setCheckable(true);
    m_blur->setToolTip(QStringLiteral("Blur"));
    m_toolGroup->addAction(m_blur);
    connect(m_blur, &QAction::triggered, this, [this] { emit toolPicked(AnnotateTool::Blur, HighlightStyle::Square); });
    // Blur shows its word beside its icon; the BgPreset object name gives it that rule's tighter
    // padding and light text.
    auto* blurButton = new QToolButton(this);
    blurButton->setObjectName(QStringLiteral("BgPreset"));
    blurButton->setDefaultAction(m_blur);
    blurButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    blurButton->setFocusPolicy(Qt::NoFocus);
    blurButton->setToolTip(QStringLiteral("Blur"));
    blurButton->setAccessibleName(QStringLiteral("Blur"));
    addWidget(blurButton);
    // Blur radius runs from 0 to 20. The slider is hidden both through its bar action and as a
    // widget until showBlurRadius turns it on.
    m_blurRadiusSlider = makeBarSlider(0, 20, settings.defaultBlurRadius, QStringLiteral("Blur"));
    // Press, each value and release are forwarded as separate signals, so the editor sees where a
    // drag starts and ends as well as each value.
    connect(m_blurRadiusSlider, &QSlider::sliderPressed, this, &ToolsBar::blurRadiusPressed);
    connect(m_blurRadiusSlider, &QSlider::valueChanged, this, &ToolsBar::blurRadiusChanged);
    connect(m_blurRadiusSlider, &QSlider::sliderReleased, this, &ToolsBar::blurRadiusReleased);
    m_blurRadiusAction = addWidget(m_blurRadiusSlider);
    m_blurRadiusAction->setVisible(false);
    m_blurRadiusSlider->hide();

    // Photo is a plain checkable button outside the tool group, so picking it unchecks no tool and
    // only emits photoClicked; its checked state is left to the code that holds photoButton().
    m_photo = new QToolButton(this);
    m_photo->setObjectName(QStringLiteral("Photo"));
    m_photo->setIcon(toolIcon(QStringLiteral("camera")));
    m_photo->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_photo->setCheckable(true);
    m_photo->setFocusPolicy(Qt::NoFocus);
    m_photo->setToolTip(QStringLiteral("Photo"));
    m_photo->setAccessibleName(QStringLiteral("Photo"));
    connect(m_photo, &QToolButton::clicked, this, &ToolsBar::photoClicked);
    addWidget(m_photo);

    // Square starts checked. setChecked does not fire triggered, so no toolPicked is emitted at
    // construction.
    m_square->setChecked(true);
    addSeparator();

    // Undo and Redo use the platform's standard key sequences; setUndoShortcutsEnabled clears and
    // restores them.
    m_undo = addAction(toolIcon(QStringLiteral("arrow.uturn.backward")), QStringLiteral("Undo"));
    m_undo->setToolTip(QStringLiteral("Undo"));
    m_undo->setShortcut(QKeySequence::Undo);
    connect(m_undo, &QAction::triggered, this, &ToolsBar::undoTriggered);
    m_redo = addAction(toolIcon(QStringLiteral("arrow.uturn.forward")), QStringLiteral("Redo"));
    m_redo->setToolTip(QStringLiteral("Redo"));
    m_redo->setShortcut(QKeySequence::Redo);
    connect(m_redo, &QAction::triggered, this, &ToolsBar::redoTriggered);
    addSeparator();

    // The colour button's icon starts from the saved annotate colour.
    buildColorMenu(settings.annotateColor);

    // Labels and sliders are created without a parent, and addWidget takes them into the bar. The
    // returned actions are kept so that showStroke and showFill can hide them.
    m_strokeLabel = new QLabel(QStringLiteral("Stroke"));
    m_strokeLabelAction = addWidget(m_strokeLabel);
    m_strokeSlider = makeBarSlider(1, 16, settings.strokeWidth, QStringLiteral("Stroke"));
    connect(m_strokeSlider, &QSlider::sliderPressed, this, &ToolsBar::strokePressed);
    connect(m_strokeSlider, &QSlider::valueChanged, this, &ToolsBar::strokeChanged);
    connect(m_strokeSlider, &QSlider::sliderReleased, this, &ToolsBar::strokeReleased);
    m_strokeSliderAction = addWidget(m_strokeSlider);
    m_fillLabel = new QLabel(QStringLiteral("Fill"));
    m_fillLabelAction = addWidget(m_fillLabel);
    // Fill is held as alpha from 0 to 255 but shown as a percentage. For example, alpha 128 gives
    // lround(128 × 100 / 255) = lround(50.2) = 50.
    m_fillSlider = makeBarSlider(0, 100, int(std::lround(settings.fillAlpha * 100.0 / 255.0)), QStringLiteral("Fill"));
    connect(m_fillSlider, &QSlider::sliderPressed, this, &ToolsBar::fillPressed);
    connect(m_fillSlider, &QSlider::valueChanged, this, &ToolsBar::fillChanged);
    connect(m_fillSlider, &QSlider::sliderReleased, this, &ToolsBar::fillReleased);
    m_fillSliderAction = addWidget(m_fillSlider);

    // The Background button follows Fill, and its Radius and Shadow controls come right after it.
    buildBackgroundMenu();

    m_radiusLabel = new QLabel(QStringLiteral("Radius"));
    // The four actions of the Radius and Shadow labels and sliders are gathered so that
    // showBackgroundSliders can switch them together.
    m_backgroundSliderActions << addWidget(m_radiusLabel);
    // Radius and Shadow forward only valueChanged, with no press or release, and their upper
    // limits come from EditorDocument.
    m_radiusSlider = makeBarSlider(0, EditorDocument::kMaxCornerRadius, cornerRadius, QStringLiteral("Radius"));
    connect(m_radiusSlider, &QSlider::valueChanged, this, &ToolsBar::radiusChanged);
    m_backgroundSliderActions << addWidget(m_radiusSlider);
    m_shadowLabel = new QLabel(QStringLiteral("Shadow"));
    m_backgroundSliderActions << addWidget(m_shadowLabel);
    m_shadowSlider = makeBarSlider(0, EditorDocument::kMaxShadow, shadowAmount, QStringLiteral("Shadow"));
    connect(m_shadowSlider, &QSlider::valueChanged, this, &ToolsBar::shadowChanged);
    m_backgroundSliderActions << addWidget(m_shadowSlider);

    // Agents, Save and Share go last, behind an expanding spacer that pushes them to the right end
    // of the bar.
    buildAgentsAndShare();
}

ToolsBar::~ToolsBar() = default;

// Finds, by object name, the overflow arrow that QToolBar creates internally. It returns null if
// no child has that name; the constructor logs that case.
QToolButton* ToolsBar::extensionButton() const
{
    return findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
}

// Adds a checkable action to the bar and to the exclusive group. Only a user trigger emits
// toolPicked with the captured tool and style; a programmatic setChecked does not.
QAction* ToolsBar::addTool(const QString& symbol, const QString& text, AnnotateTool tool, HighlightStyle style)
{
    QAction* action = addAction(toolIcon(symbol), text);
    action->setCheckable(true);
    action->setToolTip(text);
    m_toolGroup->addAction(action);
    connect(action, &QAction::triggered, this, [this, tool, style] { emit toolPicked(tool, style); });
    return action;
}

void ToolsBar::buildTextGroup(const ToolSettings& settings)
{
    // The Text action is not added to the bar itself. It is shown through a button inside
    // m_textGroup, so the Size and Outline controls can sit beside it in one framed widget.
    m_text = new QAction(toolIcon(QStringLiteral("textformat")), QStringLiteral("Text"), this);
    m_text->setCheckable(true);
    m_text->setToolTip(QStringLiteral("Text"));
    m_toolGroup->addAction(m_text);
    connect(m_text, &QAction::triggered, this, [this] { emit toolPicked(AnnotateTool::Text, HighlightStyle::Square); });

    // Text group: the Text button, then its Size and Outline controls.
    m_textGroup = new QFrame(this);
    m_textGroup->setObjectName(QStringLiteral("TextGroup"));
    m_textGroup->setAttribute(Qt::WA_StyledBackground, true);
    // A Maximum horizontal policy keeps the frame from stretching past its contents when the bar
    // has spare width.
    m_textGroup->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* textLayout = new QHBoxLayout(m_textGroup);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(4);
    auto* textButton = new QToolButton(m_textGroup);
    textButton->setDefaultAction(m_text);
    textButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    textButton->setFocusPolicy(Qt::NoFocus);
    textButton->setIconSize(QSize(16, 16));
    textButton->setToolTip(QStringLiteral("Text"));
    textButton->setAccessibleName(QStringLiteral("Text"));
    textLayout->addWidget(textButton);
    m_textSizeLabel = new QLabel(QStringLiteral("Size"), m_textGroup);
    textLayout->addWidget(m_textSizeLabel);
    // Text size runs from 10 to 48.
    m_textSizeSlider = makeBarSlider(10, 48, settings.textSize, QStringLiteral("Text size"));
    textLayout->addWidget(m_textSizeSlider);
    connect(m_textSizeSlider, &QSlider::sliderPressed, this, &ToolsBar::textSizePressed);
    connect(m_textSizeSlider, &QSlider::valueChanged, this, &ToolsBar::textSizeChanged);
    connect(m_textSizeSlider, &QSlider::sliderReleased, this, &ToolsBar::textSizeReleased);
    m_textOutlineCheck = new QCheckBox(QStringLiteral("Outline"), m_textGroup);
    m_textOutlineCheck->setChecked(settings.textOutline);
    m_textOutlineCheck->setToolTip(QStringLiteral("Text outline"));
    m_textOutlineCheck->setAccessibleName(QStringLiteral("Text outline"));
    m_textOutlineCheck->setFocusPolicy(Qt::NoFocus);
    connect(m_textOutlineCheck, &QCheckBox::toggled, this, &ToolsBar::textOutlineToggled);
    textLayout->addWidget(m_textOutlineCheck);
    // Size and Outline start hidden, leaving only the Text button until showTextControls opens the
    // group.
    m_textSizeLabel->hide();
    m_textSizeSlider->hide();
    m_textOutlineCheck->hide();
    // The whole group goes in as one bar widget. Its action is not kept, because showTextControls
    // switches the inner widgets instead.
    addWidget(m_textGroup);
}

void ToolsBar::buildColorMenu(const QColor& initial)
{
    m_colorButton = new QToolButton(this);
    m_colorButton->setObjectName(QStringLiteral("ColorPreset"));
    m_colorButton->setText(QStringLiteral("Color"));
    m_colorButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_colorButton->setFocusPolicy(Qt::NoFocus);
    m_colorButton->setToolTip(QStringLiteral("Color"));
    m_colorButton->setAccessibleName(QStringLiteral("Color"));
    m_colorButton->setIconSize(QSize(16, 16));
    // The initial colour need not be one of the presets; setColor later keeps the icon and the
    // checked swatch in line.
    m_colorButton->setIcon(colorCircleIcon(initial));

    // An exclusive group of its own for the swatches, separate from the tool group.
    m_colorGroup = new QActionGroup(this);
    m_colorGroup->setExclusive(true);
    QList<QAction*> actions;
    for (int i = 0; i < int(std::size(kPresetColors)); ++i) {
        const QColor color = QColor::fromRgb(kPresetColors[i].rgb);
        auto* action = new QAction(colorCircleIcon(color), QLatin1String(kPresetColors[i].name), m_colorGroup);
        action->setToolTip(action->text());
        action->setCheckable(true);
        // The stored QColor is what setColor compares against to find the matching swatch.
        action->setData(color);
        // In an exclusive group, clicking a swatch that is already checked leaves it checked, so
        // checked is normally true; the guard skips any unchecked trigger. The swatches are
        // widgets inside the menu, and a click on them does not close the QMenu on its own, so it
        // is closed here.
        connect(action, &QAction::triggered, this, [this, i, color](bool checked) {
            qInfo() << "AnnotateWindow: color circle picked id=" << i << color << "checked=" << checked;
            if (!checked)
                return;
            emit colorPicked(color);
            if (m_colorMenu)
                m_colorMenu->close();
        });
        actions.append(action);
    }
    // The first preset starts checked whatever the initial colour is; setColor rechecks by value.
    actions.first()->setChecked(true);
    // The menu is built only after every action exists, because makeSwatchMenu creates one button
    // per action when it is called.
    m_colorMenu = makeSwatchMenu(m_colorButton, actions);
    // A click opens the menu by hand through popupBelow, rather than through setMenu, placing it
    // below the button.
    connect(m_colorButton, &QToolButton::clicked, this, [this] { popupBelow(m_colorButton, m_colorMenu, "Color"); });
    addWidget(m_colorButton);
}

void ToolsBar::buildBackgroundMenu()
{
    m_backgroundButton = new QToolButton(this);
    m_backgroundButton->setObjectName(QStringLiteral("BgPreset"));
    m_backgroundButton->setText(QStringLiteral("Background"));
    m_backgroundButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_backgroundButton->setFocusPolicy(Qt::NoFocus);
    m_backgroundButton->setToolTip(QStringLiteral("Background"));
    m_backgroundButton->setAccessibleName(QStringLiteral("Background"));
    m_backgroundButton->setIconSize(QSize(16, 16));

    m_backgroundGroup = new QActionGroup(this);
    m_backgroundGroup->setExclusive(true);
    QList<QAction*> actions;
    for (int id = 0; id < int(std::size(kBackgroundNames)); ++id) {
        auto* action = new QAction(backgroundCircleIcon(id), QLatin1String(kBackgroundNames[id]), m_backgroundGroup);
        action->setToolTip(action->text());
        action->setCheckable(true);
        // The preset id stored here is what setBackground matches when it checks an action.
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id](bool checked) {
            qInfo() << "AnnotateWindow: background picked id=" << id << "checked=" << checked;
            if (!checked)
                return;
            emit backgroundPicked(id);
            if (m_backgroundMenu)
                m_backgroundMenu->close();
        });
        actions.append(action);
    }
    m_backgroundMenu = makeSwatchMenu(m_backgroundButton, actions);
    connect(m_backgroundButton, &QToolButton::clicked, this,
            [this] { popupBelow(m_backgroundButton, m_backgroundMenu, "Background"); });
    // The button starts with the no-background icon and preset 0 checked, matching the first
    // action.
    m_backgroundButton->setIcon(backgroundCircleIcon(0));
    actions.first()->setChecked(true);
    addWidget(m_backgroundButton);
}

void ToolsBar::buildAgentsAndShare()
{
    // An expanding spacer with zero minimum width takes the bar's slack, and it can shrink to
    // nothing when the bar is narrow.
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    spacer->setMinimumWidth(0);
    addWidget(spacer);
    addSeparator();

    for (const Agent& agent : kAgents) {
        auto* button = new QToolButton(this);
        // Agent icons come from bundled resources, not from the symbol set. A null icon is logged
        // and the button is still added.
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
        // The button itself is sent as the anchor widget, together with the agent's name and
        // bundle id.
        connect(button, &QToolButton::clicked, this, [this, button, name, bundleId] {
            emit agentClicked(button, name, bundleId);
        });
        addWidget(button);
        m_agents.append(button);
    }
    addSeparator();

    // Share Link is the default button; Save is not.
    m_save = makeNativeToolbarButton(QStringLiteral("Save"), false);
    m_share = makeNativeToolbarButton(QStringLiteral("Share Link"), true);
    // The minimum width is pinned at the labelled size, so the button does not shrink below its
    // text when the bar is narrow.
    m_share->setMinimumWidth(m_share->sizeHint().width());
    // Indeterminate busy bar (range 0 to 0, no text) parented to the Share button itself. It lets
    // mouse events through to the button below. Placing and showing it is left to the code that
    // calls shareBusyBar().
    m_shareBusy = new QProgressBar(m_share);
    m_shareBusy->setRange(0, 0);
    m_shareBusy->setTextVisible(false);
    m_shareBusy->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_shareBusy->hide();
    // Separate percentage bar, 88 by 16, placed between Save and Share. It is hidden both as a
    // widget and through its action.
    m_shareProgress = new QProgressBar(this);
    m_shareProgress->setRange(0, 100);
    m_shareProgress->setValue(0);
    m_shareProgress->setTextVisible(true);
    m_shareProgress->setFixedSize(88, 16);
    m_shareProgress->hide();
    connect(m_save, &QPushButton::clicked, this, &ToolsBar::saveClicked);
    connect(m_share, &QPushButton::clicked, this, &ToolsBar::shareClicked);
    addWidget(m_save);
    // Bar order here is Save, then the progress bar, then Share.
    m_shareProgressAction = addWidget(m_shareProgress);
    m_shareProgressAction->setVisible(false);
    addWidget(m_share);
}

// Maps a tool back to its action. Highlight picks Steps only for the Steps style and Square
// otherwise. If no action is found, the method logs and leaves the current check alone.
void ToolsBar::syncTool(AnnotateTool tool, HighlightStyle style)
{
    QAction* action = nullptr;
    switch (tool) {
    case AnnotateTool::Select:
        action = m_select;
        break;
    case AnnotateTool::Highlight:
        action = style == HighlightStyle::Steps ? m_steps : m_square;
        break;
    case AnnotateTool::Arrow:
        action = m_arrow;
        break;
    case AnnotateTool::Line:
        action = m_line;
        break;
    case AnnotateTool::Text:
        action = m_text;
        break;
    case AnnotateTool::Blur:
        action = m_blur;
        break;
    }
    if (!action) {
        qWarning() << "AnnotateWindow: syncToolActions no action tool=" << int(tool);
        return;
    }
    // The group's signals are blocked while the action is checked, and setChecked never fires
    // triggered, so no toolPicked is emitted.
    const QSignalBlocker blocker(m_toolGroup);
    action->setChecked(true);
}

// Redraws the button icon and checks the action whose data equals preset, comparing against every
// action in the group. Each action's signals are blocked, so the picked lambda never runs.
void ToolsBar::setBackground(int preset)
{
    m_backgroundButton->setIcon(backgroundCircleIcon(preset));
    m_backgroundButton->setToolTip(QStringLiteral("Background"));
    const QList<QAction*> actions = m_backgroundGroup->actions();
    for (QAction* action : actions) {
        const QSignalBlocker blocker(action);
        action->setChecked(action->data().toInt() == preset);
    }
}

// Switches the four bar actions, and through setControlShown also hides and disables the widgets
// themselves.
void ToolsBar::showBackgroundSliders(bool on)
{
    for (QAction* action : std::as_const(m_backgroundSliderActions))
        action->setVisible(on);
    for (QWidget* widget : {static_cast<QWidget*>(m_radiusLabel), static_cast<QWidget*>(m_radiusSlider),
                            static_cast<QWidget*>(m_shadowLabel), static_cast<QWidget*>(m_shadowSlider)})
        setControlShown(widget, on);
}

// Checks the swatch by rgb() alone. That value is always opaque, so alpha is ignored: a
// half-transparent red still checks the Red swatch.
void ToolsBar::setColor(const QColor& color)
{
    m_colorButton->setIcon(colorCircleIcon(color));
    m_colorButton->setToolTip(QStringLiteral("Color"));
    const QList<QAction*> actions = m_colorGroup->actions();
    for (QAction* action : actions) {
        const QColor preset = action->data().value<QColor>();
        const QSignalBlocker blocker(action);
        action->setChecked(preset.isValid() && preset.rgb() == color.rgb());
    }
}

// Switches both bar actions, and also hides and disables the label and slider widgets.
void ToolsBar::showStroke(bool on)
{
    m_strokeLabelAction->setVisible(on);
    m_strokeSliderAction->setVisible(on);
    setControlShown(m_strokeLabel, on);
    setControlShown(m_strokeSlider, on);
}

void ToolsBar::showFill(bool on)
{
    m_fillLabelAction->setVisible(on);
    m_fillSliderAction->setVisible(on);
    setControlShown(m_fillLabel, on);
    setControlShown(m_fillSlider, on);
}

// Here there are no bar actions to switch. Only the three inner widgets change, together with the
// frame's margins (6 on the left, 14 on the right when open) and its style sheet.
void ToolsBar::showTextControls(bool on)
{
    setControlShown(m_textSizeLabel, on);
    setControlShown(m_textSizeSlider, on);
    setControlShown(m_textOutlineCheck, on);
    // Open, the group is a dark rounded panel; closed, only the Text button.
    if (QLayout* layout = m_textGroup->layout())
        layout->setContentsMargins(on ? 6 : 0, 0, on ? 14 : 0, 0);
    // Each call replaces the group's style sheet. The open style clears the Text button's own
    // hover and checked backgrounds, so only the panel colour shows.
    m_textGroup->setStyleSheet(
        on ? QStringLiteral("QFrame#TextGroup { background: #3a3a3c; border: none; border-radius: 6px; }"
                            "QFrame#TextGroup QToolButton, QFrame#TextGroup QToolButton:hover,"
                            "QFrame#TextGroup QToolButton:checked { background: transparent; border: none; "
                            "padding: 0px; margin: 0px; }"
                            "QFrame#TextGroup QCheckBox { padding: 0px 8px 0px 0px; margin: 0px; }")
           : QStringLiteral("QFrame#TextGroup { background: transparent; border: none; }"));
}

void ToolsBar::setUndoShortcutsEnabled(bool on)
{
    // An empty QKeySequence removes the shortcut; passing true restores the standard Undo and Redo
    // keys.
    m_undo->setShortcut(on ? QKeySequence(QKeySequence::Undo) : QKeySequence());
    m_redo->setShortcut(on ? QKeySequence(QKeySequence::Redo) : QKeySequence());
}

void ToolsBar::showBlurRadius(bool on)
{
    // The blur radius has no label, so only the slider's action and widget change.
    m_blurRadiusAction->setVisible(on);
    setControlShown(m_blurRadiusSlider, on);
}

// QSlider clamps out-of-range values, so a radius above kMaxCornerRadius shows as the slider's
// maximum.
void ToolsBar::setRadiusShadowValues(int cornerRadius, int shadowAmount)
{
    setSliderQuietly(m_radiusSlider, cornerRadius);
    setSliderQuietly(m_shadowSlider, shadowAmount);
}

// The width runs from 1 to 16, matching the slider's range.
void ToolsBar::setStrokeValue(int width)
{
    setSliderQuietly(m_strokeSlider, width);
}

// Takes a percentage from 0 to 100, as the fill slider shows it, not the 0 to 255 alpha.
void ToolsBar::setFillValue(int percent)
{
    setSliderQuietly(m_fillSlider, percent);
}

// Values outside 10 to 48 are clamped by the slider.
void ToolsBar::setTextSizeValue(int size)
{
    setSliderQuietly(m_textSizeSlider, size);
}

void ToolsBar::setTextOutlineValue(bool on)
{
    // The check box's signals are blocked, so textOutlineToggled is not re-emitted.
    const QSignalBlocker blocker(m_textOutlineCheck);
    m_textOutlineCheck->setChecked(on);
}

void ToolsBar::setBlurRadiusValue(int radius)
{
    // Values outside 0 to 20 are clamped by the slider.
    setSliderQuietly(m_blurRadiusSlider, radius);
}

