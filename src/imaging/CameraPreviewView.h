#pragma once

#include <QColor>
#include <QWidget>

#include <memory>

class ICameraFrames;
struct CameraModuleFactory;
class QVideoSink;

// The live camera picture inside its host window: fills the host, crops to keep
// the aspect ratio (never letterboxes), optionally mirrored left to right, with
// rounded corners and a border drawn inside its bounds. Mouse events pass
// through to the host.
class CameraPreviewView : public QWidget {
    Q_OBJECT
public:
    // The frames come through `camera`'s video sink.
    CameraPreviewView(QWidget* host, const CameraModuleFactory& camera);
    ~CameraPreviewView() override;

    QVideoSink* videoSink() const;

    void setMirrored(bool on);
    bool isMirrored() const { return m_mirrored; }

    // Fits the view to its parent's rectangle and applies the look.
    void fitToParent();
    void setFrameStyle(qreal cornerRadius, int borderWidth, const QColor& borderColor);
    int borderWidth() const { return m_borderWidth; }
    QColor borderColor() const { return m_borderColor; }
    qreal cornerRadius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<ICameraFrames> m_frames;
    bool m_mirrored = false;
    qreal m_radius = 0;
    int m_borderWidth = 0;
    QColor m_borderColor = Qt::white;
};
