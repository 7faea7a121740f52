#pragma once

// The floating tools bar: owns the tool actions, the colour and background
// menus, the tool-setting sliders, the Photo, agent, Save and Share Link
// buttons, and tells the editor what the user picked through its signals.
#include "annotate/EditorTypes.h"

#include <QList>
#include <QToolBar>

class QAction;
class QActionGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;

QPushButton* makeNativeToolbarButton(const QString& text, bool isDefault);
QIcon colorCircleIcon(const QColor& color);
QIcon backgroundCircleIcon(int preset);

class ToolsBar : public QToolBar {
    Q_OBJECT

public:
    ToolsBar(const ToolSettings& settings, int cornerRadius, int shadowAmount, QWidget* parent);
    ~ToolsBar() override;

    // Checks the action of the tool without triggering it.
    void syncTool(AnnotateTool tool, HighlightStyle style);
    void setBackground(int preset);
    void showBackgroundSliders(bool on);
    void setColor(const QColor& color);

    // The tool-setting controls, each shown only where it reaches an annotation.
    void showStroke(bool on);
    void showFill(bool on);
    // The Size slider and Outline check box, in the Text group opened as a panel.
    void showTextControls(bool on);
    // Cleared while a text is typed into, so its own undo keys stay inside it.
    void setUndoShortcutsEnabled(bool on);
    void showBlurRadius(bool on);
    void setStrokeValue(int width);
    void setFillValue(int percent);
    void setTextSizeValue(int size);
    void setTextOutlineValue(bool on);
    void setBlurRadiusValue(int radius);
    void setRadiusShadowValues(int cornerRadius, int shadowAmount);

    // Widgets other rooms drive.
    QPushButton* saveButton() const { return m_save; }
    QPushButton* shareButton() const { return m_share; }
    QProgressBar* shareBusyBar() const { return m_shareBusy; }
    QProgressBar* shareProgressBar() const { return m_shareProgress; }
    QAction* shareProgressAction() const { return m_shareProgressAction; }
    QToolButton* photoButton() const { return m_photo; }
    const QList<QToolButton*>& agentButtons() const { return m_agents; }
    QToolButton* extensionButton() const;

signals:
    void toolPicked(AnnotateTool tool, HighlightStyle style);
    void undoTriggered();
    void redoTriggered();
    void colorPicked(QColor color);
    void strokePressed();
    void strokeChanged(int width);
    void strokeReleased();
    void fillPressed();
    void fillChanged(int percent);
    void fillReleased();
    void blurRadiusPressed();
    void blurRadiusChanged(int radius);
    void blurRadiusReleased();
    void textSizePressed();
    void textSizeChanged(int size);
    void textSizeReleased();
    void textOutlineToggled(bool on);
    void backgroundPicked(int preset);
    void radiusChanged(int radius);
    void shadowChanged(int amount);
    void photoClicked();
    void agentClicked(QWidget* anchor, QString agentName, QString bundleId);
    void saveClicked();
    void shareClicked();
    // The overflow arrow was toggled: the bar needs placing again.
    void relayoutWanted();

private:
    QAction* addTool(const QString& symbol, const QString& text, AnnotateTool tool, HighlightStyle style);
    void buildTextGroup(const ToolSettings& settings);
    void buildColorMenu(const QColor& color);
    void buildBackgroundMenu();
    void buildAgentsAndShare();

    QActionGroup* m_toolGroup = nullptr;
    QAction* m_select = nullptr;
    QAction* m_square = nullptr;
    QAction* m_steps = nullptr;
    QAction* m_arrow = nullptr;
    QAction* m_line = nullptr;
    QAction* m_text = nullptr;
    QAction* m_blur = nullptr;
    QAction* m_undo = nullptr;
    QAction* m_redo = nullptr;
    QFrame* m_textGroup = nullptr;
    QLabel* m_textSizeLabel = nullptr;
    QSlider* m_textSizeSlider = nullptr;
    QCheckBox* m_textOutlineCheck = nullptr;
    QSlider* m_blurRadiusSlider = nullptr;
    QAction* m_blurRadiusAction = nullptr;
    QToolButton* m_photo = nullptr;
    QToolButton* m_colorButton = nullptr;
    QMenu* m_colorMenu = nullptr;
    QActionGroup* m_colorGroup = nullptr;
    QLabel* m_strokeLabel = nullptr;
    QSlider* m_strokeSlider = nullptr;
    QLabel* m_fillLabel = nullptr;
    QSlider* m_fillSlider = nullptr;
    QAction* m_strokeLabelAction = nullptr;
    QAction* m_strokeSliderAction = nullptr;
    QAction* m_fillLabelAction = nullptr;
    QAction* m_fillSliderAction = nullptr;
    QToolButton* m_backgroundButton = nullptr;
    QMenu* m_backgroundMenu = nullptr;
    QActionGroup* m_backgroundGroup = nullptr;
    QLabel* m_radiusLabel = nullptr;
    QSlider* m_radiusSlider = nullptr;
    QLabel* m_shadowLabel = nullptr;
    QSlider* m_shadowSlider = nullptr;
    QList<QAction*> m_backgroundSliderActions;
    QList<QToolButton*> m_agents;
    QPushButton* m_save = nullptr;
    QPushButton* m_share = nullptr;
    QProgressBar* m_shareBusy = nullptr;
    QProgressBar* m_shareProgress = nullptr;
    QAction* m_shareProgressAction = nullptr;
};
